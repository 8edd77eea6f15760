/*
 * Copies the worker executable named by HALVYN_TEST_WORKER under a chosen file name and starts
 * that copy. Afterwards it reads back the argument count the copy wrote to a .argc file beside it.
 */
#include "workercopy.h"

#include <QFile>
#include <QUuid>

WorkerCopy::WorkerCopy(const QString &folder, const QString &fileName)
    : m_fileName(fileName), m_path(folder + QLatin1Char('/') + fileName)
{
    // QFile::copy does not overwrite, so an existing target leaves the copy invalid.
    m_valid = QFile::copy(QStringLiteral(HALVYN_TEST_WORKER), m_path);
}

std::unique_ptr<QProcess> WorkerCopy::start(const QStringList &arguments) const
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(m_path);
    process->setArguments(arguments);
    process->start();
    process->waitForStarted();
    return process;
}

int WorkerCopy::recordedArgumentCount() const
{
    QFile record(m_path + QLatin1String(".argc"));
    if (!record.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const int count = record.readAll().toInt(&ok);
    return ok ? count : -1;
}

QString WorkerCopy::uniqueFileName(const QString &prefix)
{
    return prefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12);
}
