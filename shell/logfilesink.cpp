#include "logfilesink.h"

#include "applicationfolder.h"
#include "logredaction.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

namespace {

QString lineFormat(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("%1 %2 [Debug] %3");
    case QtWarningMsg:
        return QStringLiteral("%1 %2 [Warning] %3");
    case QtCriticalMsg:
        return QStringLiteral("%1 %2 [Critical] %3");
    case QtFatalMsg:
        return QStringLiteral("%1 %2 [Fatal] %3");
    case QtInfoMsg:
        return QStringLiteral("%1 %2 [Info] %3");
    }
    return QStringLiteral("%1 %2 [Debug] %3");
}

LogFileSink *processSink()
{
    // Never destroyed: messages may arrive from other threads until the very end.
    static LogFileSink *sink = new LogFileSink(applicationFolder() + QStringLiteral("/GXHub_Logs"),
                                               QDateTime::currentDateTime());
    return sink;
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    processSink()->write(type, context, message);
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

LogFileSink::LogFileSink(const QString &folder, const QDateTime &startTime,
                         const LogFileLimits &limits)
    : LogFileSink(folder, fileNameFor(startTime), limits)
{}

LogFileSink::LogFileSink(const QString &folder, const QString &fileName,
                         const LogFileLimits &limits)
    : m_file(folder + QLatin1Char('/') + fileName), m_byteBudget(limits.maxTotalBytes)
{
    QDir().mkpath(folder);
    pruneEarlierRuns(folder, fileName, limits);
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        m_byteBudget -= m_file.size();
}

void LogFileSink::pruneEarlierRuns(const QString &folder, const QString &ownFileName,
                                   const LogFileLimits &limits)
{
    static const QRegularExpression runFileName(QStringLiteral("^\\d{4}(-\\d\\d){5}\\.txt$"));
    // The names sort by start time; newest first, this run's own file counted first of all.
    QFileInfoList runs = QDir(folder).entryInfoList(QDir::Files, QDir::Name | QDir::Reversed);
    qint64 kept = QFileInfo(folder + QLatin1Char('/') + ownFileName).size();
    int keptFiles = 1;
    for (const QFileInfo &run : qAsConst(runs)) {
        if (run.fileName() == ownFileName || !runFileName.match(run.fileName()).hasMatch())
            continue;
        if (keptFiles < limits.maxFiles && kept + run.size() <= limits.maxTotalBytes) {
            kept += run.size();
            ++keptFiles;
        } else if (!QFile::remove(run.filePath())) {
            std::fprintf(stderr, "could not remove old log file %s\n", qPrintable(run.filePath()));
        }
    }
}

bool LogFileSink::isOpen() const
{
    return m_file.isOpen();
}

QString LogFileSink::filePath() const
{
    return m_file.fileName();
}

QString LogFileSink::errorString() const
{
    return m_file.errorString();
}

void LogFileSink::write(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker locker(&m_mutex);
    if (m_full)
        return;
    const QString time = timeText();
    // Formatted unlocked: a long message takes a while, and other threads may log meanwhile.
    locker.unlock();
    const QByteArray line = formatLine(type, context, message, time).toUtf8() + '\n';
    locker.relock();
    if (m_full)
        return;
    if (line.size() > m_byteBudget) {
        m_full = true;
        m_file.write(formatLine(QtWarningMsg, QMessageLogContext(),
                                QStringLiteral("log file full, later lines are dropped"),
                                timeText())
                         .toUtf8() +
                     '\n');
        m_file.flush();
        return;
    }
    m_byteBudget -= line.size();
    m_file.write(line);
    m_file.flush();
}

QString LogFileSink::fileNameFor(const QDateTime &startTime)
{
    return startTime.toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss")) + QStringLiteral(".txt");
}

QString LogFileSink::formatLine(QtMsgType type, const QMessageLogContext &context,
                                const QString &message, const QDateTime &time)
{
    return formatLine(type, context, message, time.toString(QStringLiteral("hh-mm-ss-MM-dd-yyyy")));
}

QString LogFileSink::formatLine(QtMsgType type, const QMessageLogContext &context,
                                const QString &message, const QString &timeText)
{
    const QString location =
        QStringLiteral("File:(%1) Line:(%2)")
            .arg(QString::fromUtf8(context.file), QString::number(context.line));
    return lineFormat(type).arg(timeText, location, cappedForLog(message));
}

QString LogFileSink::timeText()
{
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (second != m_timeTextSecond) {
        m_timeTextSecond = second;
        m_timeText = QDateTime::currentDateTime().toString(QStringLiteral("hh-mm-ss-MM-dd-yyyy"));
    }
    return m_timeText;
}

void installLogHandler()
{
    LogFileSink *sink = processSink();
    if (!sink->isOpen()) {
        qWarning() << "could not open log file " << sink->filePath() << sink->errorString();
        return;
    }
    qInstallMessageHandler(handleMessage);
}
