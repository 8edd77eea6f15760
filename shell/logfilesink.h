#pragma once

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// A client can make Halvyn log what it sends; these bound what that can cost the disk.
struct LogFileLimits
{
    // Files of earlier runs beyond these, oldest first, are deleted when a run starts.
    int maxFiles = 20;
    qint64 maxTotalBytes = 100 * 1024 * 1024;
};

// Writes the program's message log into one text file per run, one flushed line per
// message, so that the file is complete up to the last message when the process dies.
class LogFileSink
{
public:
    // Opens "<folder>/<yyyy-MM-dd-hh-mm-ss of startTime>.txt" for appending, creating the
    // folder with any missing parents. Appending keeps the lines of an earlier run that
    // started within the same second. Earlier runs' files go until the limits hold, and this
    // run's file takes no line that would take it past maxTotalBytes.
    LogFileSink(const QString &folder, const QDateTime &startTime,
                const LogFileLimits &limits = {});
    // Opens "<folder>/<fileName>" the same way, for a companion program's own file.
    LogFileSink(const QString &folder, const QString &fileName, const LogFileLimits &limits = {});

    bool isOpen() const;
    QString filePath() const;
    QString errorString() const;

    // Safe to call from any thread; lines never interleave.
    void write(QtMsgType type, const QMessageLogContext &context, const QString &message);

    static QString fileNameFor(const QDateTime &startTime);
    static QString formatLine(QtMsgType type, const QMessageLogContext &context,
                              const QString &message, const QDateTime &time);

private:
    Q_DISABLE_COPY(LogFileSink)

    static void pruneEarlierRuns(const QString &folder, const QString &ownFileName,
                                 const LogFileLimits &limits);
    static QString formatLine(QtMsgType type, const QMessageLogContext &context,
                              const QString &message, const QString &timeText);
    // The current time as lines show it. Worked out once a second: turning the clock into
    // local time asks the system for its time zone, three file checks every time.
    QString timeText();

    QMutex m_mutex;
    QFile m_file;
    qint64 m_byteBudget = 0;
    bool m_full = false;
    qint64 m_timeTextSecond = -1;
    QString m_timeText;
};

// Routes the process's message log into the run's file under "<application folder>/GXHub_Logs".
// The first call creates the process-wide sink, which lives until the process ends; later
// calls reuse it. When the file cannot be opened, messages keep going to the standard error
// output. A fatal message is written and flushed, then the process aborts.
void installLogHandler();
