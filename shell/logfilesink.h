#pragma once

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

class QThread;

// A client can make Halvyn log what it sends; these bound what that can cost the disk.
struct LogFileLimits
{
    // Files of earlier runs beyond these, oldest first, are deleted when a run starts.
    int maxFiles = 20;
    qint64 maxTotalBytes = 100 * 1024 * 1024;
};

// Writes the program's message log into one text file per run, each line in one write as it
// comes, so that the file is complete up to the last line when the process dies. While held,
// lines gather in memory and go out together, in order and whole, when the hold ends.
class LogFileSink
{
public:
    // Held lines beyond these go out at once.
    static constexpr int HeldBytesLimit = 64 * 1024;
    static constexpr size_t MaxLaterLines = 256;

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
    // A debug line whose text is made only when it is written: while held, at the release,
    // in its place among the other lines. makeText must not log.
    void writeLater(const QMessageLogContext &context, std::function<QString()> makeText);
    // For the installed sink: lines made later go through the process's message handler,
    // like every other line, rather than straight into this sink.
    void routeLaterLinesThroughMessageHandler();
    // Holds nest; the last release writes what was held. A fatal message is never held.
    void hold();
    void release();

    static QString fileNameFor(const QDateTime &startTime);
    static QString formatLine(QtMsgType type, const QMessageLogContext &context,
                              const QString &message, const QDateTime &time);

private:
    Q_DISABLE_COPY(LogFileSink)

    static void pruneEarlierRuns(const QString &folder, const QString &ownFileName,
                                 const LogFileLimits &limits);
    // The line in UTF-8 as the file holds it, with its line feed.
    static QByteArray fileLine(QtMsgType type, const QMessageLogContext &context,
                               const QString &message, const QByteArray &timeText);
    // The current time as lines show it. Worked out once a second: turning the clock into
    // local time asks the system for its time zone, three file checks every time.
    QByteArray timeText();
    void writeHeld(QMutexLocker &locker, bool throughMessageHandler);

    QMutex m_mutex;
    QFile m_file;
    qint64 m_byteBudget = 0;
    bool m_full = false;
    qint64 m_timeTextSecond = -1;
    QByteArray m_timeText;
    int m_holds = 0;
    QByteArray m_held;
    // Lines whose text is made at the release, each with where it goes in m_held.
    struct LaterLine
    {
        int heldOffset;
        const char *file;
        int line;
        std::function<QString()> makeText;
    };
    std::vector<LaterLine> m_later;
    std::function<void(QtMsgType, const QMessageLogContext &, const QString &)> m_laterOutput =
        [this](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            write(type, context, message);
        };
    // While the later lines are made and logged, the held lines wait here.
    bool m_replaying = false;
    const QThread *m_replayingThread = nullptr;
    QByteArray m_spare;
    QByteArray m_afterReplay;
};

// Routes the process's message log into the run's file under "<application folder>/GXHub_Logs".
// The first call creates the process-wide sink, which lives until the process ends; later
// calls reuse it. When the file cannot be opened, messages keep going to the standard error
// output. A fatal message is written and flushed, then the process aborts.
void installLogHandler();

// Logs a debug line through the installed log with its text made only when it is written:
// while the log is held, after the answers have left. Without an installed log the text is
// made at once and goes through qDebug(), as the same text.
void logDebugLater(const QMessageLogContext &context, std::function<QString()> makeText);

// Holds the installed log's lines for as long as it lives, and does nothing when no log has
// been installed. The channel holds them while it answers one read from a client, so that
// the answers leave before the lines of that read are written: a crash loses at most those.
class HeldLogLines
{
public:
    HeldLogLines();
    ~HeldLogLines();

private:
    Q_DISABLE_COPY(HeldLogLines)

    LogFileSink *m_sink;
};
