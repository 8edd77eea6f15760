/*
 * Routes Qt messages into one unbuffered file per run, with a mutex-guarded byte budget, optional
 * holding of lines in memory, and deferred debug lines whose text is built only when held lines
 * are written. installLogHandler creates the single process sink and installs handleMessage, which
 * passes each message to write. HeldLogLines calls hold and release around a stretch of work;
 * while held, write appends to m_held and writeLater records a byte offset into it, and the
 * outermost release runs writeHeld, which builds each deferred line in its place and writes the
 * result in one call.
 */
#include "logfilesink.h"

#include "applicationfolder.h"
#include "logredaction.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

const char *typeTag(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "[Debug] ";
    case QtWarningMsg:
        return "[Warning] ";
    case QtCriticalMsg:
        return "[Critical] ";
    case QtFatalMsg:
        return "[Fatal] ";
    case QtInfoMsg:
        return "[Info] ";
    }
    // Reached only for a message type outside the listed enumerators, which is then tagged as
    // debug.
    return "[Debug] ";
}

// Set once the process's messages go to its sink; the channel holds lines only then.
LogFileSink *s_installedSink = nullptr;

// The function-local static is created once, on first use, and the run's file name comes from the
// time of that first call.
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
    // The fatal line has been through write before the process aborts.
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
    // Pruning happens before opening, yet an existing file of this same second counts first; after
    // opening, its current size is taken off the budget, so a 1 MB leftover leaves maxTotalBytes
    // minus 1 MB for this run.
    pruneEarlierRuns(folder, fileName, limits);
    // Unbuffered: each write goes to the file at once, so that a crash loses nothing written.
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        m_byteBudget -= m_file.size();
    // Both buffers get the held limit reserved so writeHeld can swap them and rebuild m_held
    // without allocating in the usual case.
    m_held.reserve(HeldBytesLimit);
    m_spare.reserve(HeldBytesLimit);
}

void LogFileSink::pruneEarlierRuns(const QString &folder, const QString &ownFileName,
                                   const LogFileLimits &limits)
{
    // Matches only names of the shape fileNameFor makes, four digits and five dash-separated pairs
    // before ".txt"; any other file in the folder is left alone.
    static const QRegularExpression runFileName(QStringLiteral("^\\d{4}(-\\d\\d){5}\\.txt$"));
    // The names sort by start time; newest first, this run's own file counted first of all.
    QFileInfoList runs = QDir(folder).entryInfoList(QDir::Files, QDir::Name | QDir::Reversed);
    qint64 kept = QFileInfo(folder + QLatin1Char('/') + ownFileName).size();
    int keptFiles = 1;
    for (const QFileInfo &run : qAsConst(runs)) {
        if (run.fileName() == ownFileName || !runFileName.match(run.fileName()).hasMatch())
            continue;
        // With maxFiles 20 this run's file counts as one, so at most 19 earlier runs stay, newest
        // first; a run that would overflow the byte total is deleted while an older, smaller one
        // may still be kept.
        if (keptFiles < limits.maxFiles && kept + run.size() <= limits.maxTotalBytes) {
            kept += run.size();
            ++keptFiles;
        } else if (!QFile::remove(run.filePath())) {
            // Written to stderr directly so the message does not pass through the message handler
            // while the sink is being built.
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
    // Read under the lock because timeText caches its result in members shared by all threads.
    const QByteArray time = timeText();
    // Formatted unlocked: a long message takes a while, and other threads may log meanwhile.
    locker.unlock();
    const QByteArray line = fileLine(type, context, message, time);
    locker.relock();
    // Checked again after relocking: another thread may have used up the budget while this line
    // was formatted.
    if (m_full)
        return;
    // While held lines are put in order, another thread's line comes after all of them.
    QByteArray &lines =
        m_replaying && QThread::currentThread() != m_replayingThread ? m_afterReplay : m_held;
    // A line larger than what is left marks the sink full; the notice is appended without charging
    // the budget, and every later line is dropped at the top of write.
    if (line.size() > m_byteBudget) {
        m_full = true;
        lines += fileLine(QtWarningMsg, QMessageLogContext(),
                          QStringLiteral("log file full, later lines are dropped"), timeText());
    } else {
        m_byteBudget -= line.size();
        lines += line;
    }
    // The line stays in memory only while a hold is active, the sink is not full, the message is
    // not fatal and the held bytes are within HeldBytesLimit; during a replay it also waits, since
    // writeHeld writes everything when it ends.
    if (m_replaying ||
        (!m_full && m_holds > 0 && type != QtFatalMsg && m_held.size() <= HeldBytesLimit))
        return;
    // Inside the message handler already: Qt would not pass a line through it again.
    writeHeld(locker, false);
}

void LogFileSink::writeLater(const QMessageLogContext &context, std::function<QString()> makeText)
{
    QMutexLocker locker(&m_mutex);
    // Without a hold, during a replay or with MaxLaterLines already waiting, the text is made now;
    // the lock is dropped first because the output path locks m_mutex again.
    if (m_holds == 0 || m_replaying || m_later.size() >= MaxLaterLines) {
        locker.unlock();
        m_laterOutput(QtDebugMsg, context, makeText());
        return;
    }
    // heldOffset is the number of held bytes before this line, so writeHeld can splice its text in
    // between them.
    m_later.push_back({m_held.size(), context.file, context.line, std::move(makeText)});
}

void LogFileSink::routeLaterLinesThroughMessageHandler()
{
    // qt_message_output hands the line to the installed handler, which leads back to write through
    // handleMessage.
    m_laterOutput = qt_message_output;
}

void LogFileSink::hold()
{
    QMutexLocker locker(&m_mutex);
    ++m_holds;
}

void LogFileSink::release()
{
    QMutexLocker locker(&m_mutex);
    // Only the outermost release writes; one during a replay leaves the writing to the replay
    // already running.
    if (--m_holds == 0 && !m_replaying)
        writeHeld(locker, true);
}

void LogFileSink::writeHeld(QMutexLocker &locker, bool throughMessageHandler)
{
    // Each later line is made now and logged in its place, between the lines held around it.
    m_replaying = true;
    m_replayingThread = QThread::currentThread();
    while (!m_later.empty()) {
        const std::vector<LaterLine> later = std::exchange(m_later, {});
        // m_held is rebuilt from the old bytes now in m_spare: with held "AB" and a later line at
        // offset 1, "A" is copied, the later line L is logged, then "B", giving "A L B".
        std::swap(m_held, m_spare);
        int at = 0;
        for (const LaterLine &line : later) {
            m_held.append(m_spare.constData() + at, line.heldOffset - at);
            at = line.heldOffset;
            // Unlocked while the text is made and logged, because write takes m_mutex itself; on
            // this thread during the replay, write appends to m_held.
            locker.unlock();
            const QMessageLogContext context(line.file, line.line, nullptr, "default");
            if (throughMessageHandler)
                m_laterOutput(QtDebugMsg, context, line.makeText());
            else
                write(QtDebugMsg, context, line.makeText());
            locker.relock();
        }
        m_held.append(m_spare.constData() + at, m_spare.size() - at);
        m_spare.resize(0);
    }
    m_replaying = false;
    // Lines that other threads logged during the replay go after all the replayed lines.
    m_held += m_afterReplay;
    m_afterReplay.resize(0);
    if (m_held.isEmpty())
        return;
    // All held lines go out in a single write call on the unbuffered file.
    m_file.write(m_held);
    // Keeps the reserved room for the next lines.
    m_held.resize(0);
}

QString LogFileSink::fileNameFor(const QDateTime &startTime)
{
    // Zero-padded fields from year down to second make the names sort by start time, which
    // pruneEarlierRuns relies on.
    return startTime.toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss")) + QStringLiteral(".txt");
}

QString LogFileSink::formatLine(QtMsgType type, const QMessageLogContext &context,
                                const QString &message, const QDateTime &time)
{
    const QByteArray timeText = time.toString(QStringLiteral("hh-mm-ss-MM-dd-yyyy")).toLatin1();
    // Uses the same time layout as timeText; chopped(1) drops the line feed that fileLine adds.
    return QString::fromUtf8(fileLine(type, context, message, timeText).chopped(1));
}

QByteArray LogFileSink::fileLine(QtMsgType type, const QMessageLogContext &context,
                                 const QString &message, const QByteArray &timeText)
{
    const QByteArray text = cappedForLog(message).toUtf8();
    QByteArray line;
    line.reserve(timeText.size() + text.size() + 64);
    line += timeText;
    line += " File:(";
    line += context.file;
    line += ") Line:(";
    line += QByteArray::number(context.line);
    line += ") ";
    line += typeTag(type);
    line += text;
    line += '\n';
    return line;
}

QByteArray LogFileSink::timeText()
{
    // Keyed on whole seconds since the epoch, so 500 lines within one second cost one local-time
    // conversion.
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (second != m_timeTextSecond) {
        m_timeTextSecond = second;
        m_timeText =
            QDateTime::currentDateTime().toString(QStringLiteral("hh-mm-ss-MM-dd-yyyy")).toLatin1();
    }
    return m_timeText;
}

void installLogHandler()
{
    LogFileSink *sink = processSink();
    // On failure no handler is installed and s_installedSink stays null, so logDebugLater and
    // HeldLogLines fall back to Qt's own output.
    if (!sink->isOpen()) {
        qWarning() << "could not open log file " << sink->filePath() << sink->errorString();
        return;
    }
    s_installedSink = sink;
    sink->routeLaterLinesThroughMessageHandler();
    qInstallMessageHandler(handleMessage);
}

void logDebugLater(const QMessageLogContext &context, std::function<QString()> makeText)
{
    // Checked first so that a disabled default category never builds the text at all.
    if (!QLoggingCategory::defaultCategory()->isDebugEnabled())
        return;
    if (s_installedSink)
        s_installedSink->writeLater(context, std::move(makeText));
    else
        qt_message_output(QtDebugMsg, context, makeText());
}

// The sink is taken at construction, so the destructor releases the same sink it held, and does
// nothing if none was installed then.
HeldLogLines::HeldLogLines() : m_sink(s_installedSink)
{
    if (m_sink)
        m_sink->hold();
}

HeldLogLines::~HeldLogLines()
{
    if (m_sink)
        m_sink->release();
}
