#include "sevenziptool.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {
// The end of the tool's report says why it failed.
constexpr int reportTailBytes = 500;
} // namespace

QString SevenZipTool::program(const QString &applicationFolder)
{
    const QFileInfo bundled(applicationFolder + QLatin1String("/7z.exe"));
    if (bundled.isFile() && bundled.isExecutable())
        return bundled.absoluteFilePath();
    return QStandardPaths::findExecutable(QStringLiteral("7z"));
}

int SevenZipTool::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The tool would otherwise wait for an answer, such as a password, that nobody gives.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1)) {
        qDebug() << "7z not started " << program << process.errorString();
        return -1;
    }
    process.waitForFinished(-1);
    if (process.exitStatus() == QProcess::CrashExit) {
        qDebug() << "7z crashed " << program << process.errorString();
        return -1;
    }
    if (process.exitCode() != 0) {
        qDebug() << "7z failed " << process.exitCode() << arguments
                 << QString::fromLocal8Bit(process.readAll().right(reportTailBytes)).simplified();
    }
    return process.exitCode();
}
