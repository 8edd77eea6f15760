/*
 * Writes each Qt log message as one UTF-8 line, appended to a per-process text file in a
 * GXHub_Logs folder under the application folder, but only after installLogHandler has found that
 * file open. The file is named after the time the sink is first used. All threads share one sink,
 * created on first use. Each line is formatted outside the lock, then written and flushed under a
 * mutex, so lines from different threads do not interleave.
 */
#include "logfilesink.h"

#include "applicationfolder.h"

#include <QDebug>
#include <QDir>
#include <QMutexLocker>

#include <cstdlib>

namespace {

// Each format takes the time, the source location and the message, in that order.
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
    // Reached only for a type outside the listed cases, which is logged as Debug.
    return QStringLiteral("%1 %2 [Debug] %3");
}

// A function-local static is initialised once, even when the first calls come from several threads
// at the same time.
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
    // The line has already been written and flushed, so the fatal message is in the file before
    // the process ends.
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

LogFileSink::LogFileSink(const QString &folder, const QDateTime &startTime)
    : LogFileSink(folder, fileNameFor(startTime))
{}

LogFileSink::LogFileSink(const QString &folder, const QString &fileName)
    : m_file(folder + QLatin1Char('/') + fileName)
{
    // Creates any missing parent folders as well. If this fails, the open below fails too, and
    // isOpen and errorString report it.
    QDir().mkpath(folder);
    // Append keeps an existing file with the same name, for example from two starts in the same
    // second, instead of truncating it.
    m_file.open(QIODevice::WriteOnly | QIODevice::Append);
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
    // Formatting and encoding happen before the lock is taken, so only the file access is
    // serialised.
    const QByteArray line =
        formatLine(type, context, message, QDateTime::currentDateTime()).toUtf8() + '\n';
    QMutexLocker locker(&m_mutex);
    m_file.write(line);
    // Each line is flushed at once, so the file holds everything written before a crash or an
    // abort.
    m_file.flush();
}

QString LogFileSink::fileNameFor(const QDateTime &startTime)
{
    return startTime.toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss")) + QStringLiteral(".txt");
}

QString LogFileSink::formatLine(QtMsgType type, const QMessageLogContext &context,
                                const QString &message, const QDateTime &time)
{
    const QString location =
        QStringLiteral("File:(%1) Line:(%2)")
            .arg(QString::fromUtf8(context.file), QString::number(context.line));
    // Unlike the file name, the line's time starts with the hour: a message at 14:05:09 begins
    // with "14-05-09-", then month, day and year.
    return lineFormat(type).arg(time.toString(QStringLiteral("hh-mm-ss-MM-dd-yyyy")), location,
                                message);
}

// Opening the sink here fixes the log file's name to this moment. If the file cannot be opened,
// messages keep going to Qt's default output, starting with this warning.
void installLogHandler()
{
    LogFileSink *sink = processSink();
    if (!sink->isOpen()) {
        qWarning() << "could not open log file " << sink->filePath() << sink->errorString();
        return;
    }
    qInstallMessageHandler(handleMessage);
}
