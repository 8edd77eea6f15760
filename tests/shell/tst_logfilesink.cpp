/*
 * Tests LogFileSink and the process-wide handler built on it. Direct cases construct a sink on a
 * folder and start time and check line format, file naming and same-second appending, pruning of
 * earlier runs by count and bytes, the per-run byte budget, whole lines under concurrent writers,
 * holds that queue lines until the outer release or until HeldBytesLimit is passed, and deferred
 * lines made only at release. Scenarios that install the handler, which lasts for the process, run
 * in child copies of this executable: main dispatches on "--child", runChild plays the scenario,
 * and runChildProcess returns exit status and standard error.
 */
#include "applicationfolder.h"
#include "logfilesink.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Line stamps put the time of day first, then month, day and year, unlike the year-first pattern
// file names are parsed with.
const QString TimePattern = QStringLiteral("hh-mm-ss-MM-dd-yyyy");
// Group 1 is the stamp and group 2 the rest from File: on; the empty file and zero line mean every
// line checked here carries an empty context.
const QRegularExpression LinePattern(
    QStringLiteral("^(\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d{4}) (File:\\(\\) Line:\\(0\\) .*)$"));

// File names and line stamps hold whole seconds, so the lower bound drops milliseconds: a run
// started 400 ms into a second is stamped with that second, which would fall before an untruncated
// bound.
QDateTime wholeSecondNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.addMSecs(-now.time().msec());
}

// A missing file gives an empty list and an existing empty one a single empty entry; one trailing
// newline is dropped, so a file of n complete lines gives n entries.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

QStringList logFiles(const QString &appFolder)
{
    return QDir(appFolder + QStringLiteral("/GXHub_Logs")).entryList(QDir::Files);
}

// The handler that noteAndForward replaced, set by the scenario that installs noteAndForward.
QtMessageHandler s_forward = nullptr;

// Stands for any handler in the chain before the log's own: it must see every line.
void noteAndForward(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The parent compares standard error exactly, so this prefix shows each message and the order
    // in which the chain met them.
    std::fprintf(stderr, "seen: %s\n", qPrintable(message));
    s_forward(type, context, message);
}

// The scenarios below install the process-wide handler, which can happen only once per
// process, so each runs in a fresh copy of this test executable.
int runChild(const QString &scenario, const QString &appFolder)
{
    // Puts the log folder under appFolder, where the parent looks for the run's file.
    setApplicationFolderForTests(appFolder);
    if (scenario == QLatin1String("install")) {
        qDebug() << "before install";
        installLogHandler();
        // QDebug quotes a QString and puts a space after each item, which gives the two spaces
        // after "file" in the expected line.
        qDebug() << "start file " << QStringLiteral("C:/Zorva Quellan/Hub.exe");
        qWarning() << "retCode" << 7;
        qCritical() << "failed";
        qInfo() << "info";
        // A second install must neither open a second file nor repeat lines: the parent finds one
        // file with five lines.
        installLogHandler();
        // Non-ASCII text checks that the file is written as UTF-8, which is how readLines decodes
        // it.
        qDebug() << "断开连接";
        return 0;
    }
    if (scenario == QLatin1String("fatal")) {
        installLogHandler();
        qDebug() << "last words";
        // qFatal ends the process, so no return is needed and the parent sees a crash exit.
        qFatal("fatal %d", 3);
    }
    // Both the abort and the SIGKILL paths end in a crash exit with all 100 lines expected in the
    // file, so each line has to reach the file before its call returns.
    if (scenario == QLatin1String("abort") || scenario == QLatin1String("kill")) {
        installLogHandler();
        for (int i = 0; i < 100; ++i)
            qDebug() << "line" << i;
        // SIGKILL runs nothing of the process's own: what is not in the file by now is lost.
        if (scenario == QLatin1String("kill"))
            ::raise(SIGKILL);
        std::abort();
    }
    if (scenario == QLatin1String("abort while held")) {
        installLogHandler();
        qDebug() << "before the hold";
        const HeldLogLines held;
        qDebug() << "held";
        std::abort();
    }
    if (scenario == QLatin1String("fatal while held")) {
        installLogHandler();
        const HeldLogLines held;
        qDebug() << "held";
        qFatal("fatal %d", 4);
    }
    if (scenario == QLatin1String("later through the handler")) {
        installLogHandler();
        // noteAndForward goes in front of the log's handler and calls it, so both see every
        // message.
        s_forward = qInstallMessageHandler(noteAndForward);
        {
            const HeldLogLines held;
            qDebug() << "first";
            // While held, the text function is not called; at the release the line is made and
            // passed through the handler chain, then the held lines go out in call order.
            logDebugLater(QMessageLogContext(), [] { return QStringLiteral("Recv  \"second\""); });
            qDebug() << "third";
        }
        // Outside any hold the later line is made and logged at once.
        logDebugLater(QMessageLogContext(), [] { return QStringLiteral("not held"); });
        return 0;
    }
    if (scenario == QLatin1String("unopenable")) {
        installLogHandler();
        qDebug() << "still seen";
        return 0;
    }
    // An unknown scenario exits normally with code 2, which no parent check accepts.
    return 2;
}

struct ChildRun
{
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = -1;
    QString standardError;
};

// The child runs in root, so that anything it leaves behind goes away with the test's folder.
ChildRun runChildProcess(const QString &scenario, const QTemporaryDir &root,
                         const QString &appFolder)
{
    QProcess process;
    process.setWorkingDirectory(root.path());
    // Reruns this same executable in child mode, with the scenario and the application folder as
    // its arguments.
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--child"), scenario, appFolder});
    process.waitForFinished(60000);
    return {process.exitStatus(), process.exitCode(),
            QString::fromUtf8(process.readAllStandardError())};
}

// Lines of different lengths make a torn or interleaved write visible.
QString fillerFor(int writer, int line)
{
    // The length is 50 plus a value below 400, filled with the writer's letter: fillerFor(2, 3) is
    // 50 + (111 + 22) % 400 = 183 'c' characters.
    return QString(50 + (line * 37 + writer * 11) % 400, QLatin1Char('a' + writer));
}

class Writer : public QThread
{
public:
    // The sink is not owned and has to outlive the thread; every test waits for its writers before
    // the sink goes away.
    Writer(LogFileSink *sink, int id, int count) : m_sink(sink), m_id(id), m_count(count) {}

protected:
    void run() override
    {
        // A default context gives the empty file and zero line the patterns expect.
        const QMessageLogContext context;
        for (int i = 0; i < m_count; ++i) {
            // Calls write directly, so no message handler is involved.
            m_sink->write(
                QtWarningMsg, context,
                QStringLiteral("writer %1 line %2 %3").arg(m_id).arg(i).arg(fillerFor(m_id, i)));
        }
    }

private:
    LogFileSink *m_sink;
    int m_id;
    int m_count;
};

// The ends of the lines the crash scenarios log before they die.
QStringList numberedLines(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral(" [Debug] line %1").arg(i);
    return lines;
}

} // namespace

class tst_LogFileSink : public QObject
{
    Q_OBJECT

private slots:
    void lineFormat_data();
    void lineFormat();
    void installedHandlerWritesRunFile();
    void sameSecondRunsAppend();
    void concurrentLinesStayWhole();
    void heldLinesGoOutTogether();
    void heldLinesBeyondTheLimitGoOut();
    void laterLinesKeepTheirPlace();
    void laterLinesPassTheMessageHandler();
    void earlierRunsBeyondLimitsAreDeleted_data();
    void earlierRunsBeyondLimitsAreDeleted();
    void runStopsWritingAtItsBudget();
    void crashKeepsWhatWasWritten_data();
    void crashKeepsWhatWasWritten();
    void unopenableFileLeavesStandardError();
};

// The rows cover each message type's bracketed name, a context with file and line, and text that
// has to pass through unchanged.
void tst_LogFileSink::lineFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");

    const QString at = QStringLiteral("14-07-09-03-05-2021 File:() Line:(0) ");
    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray() << 0 << "start listen"
                           << at + "[Debug] start listen";
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray() << 0 << "w" << at + "[Warning] w";
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray() << 0 << "c"
                              << at + "[Critical] c";
    QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray() << 0 << "f" << at + "[Fatal] f";
    QTest::newRow("info") << int(QtInfoMsg) << QByteArray() << 0 << "i" << at + "[Info] i";
    QTest::newRow("with context") << int(QtDebugMsg) << QByteArray("zorva.cpp") << 42 << "x"
                                  << "14-07-09-03-05-2021 File:(zorva.cpp) Line:(42) [Debug] x";
    // A message with %1 markers comes out unchanged, so the text is not used as a format.
    QTest::newRow("placeholders in text stay")
        << int(QtDebugMsg) << QByteArray() << 0 << "Recv  \"%1 %2 %3\""
        << at + "[Debug] Recv  \"%1 %2 %3\"";
    QTest::newRow("two spaces before a value")
        << int(QtDebugMsg) << QByteArray() << 0 << "start file  \"C:/a b/x.exe\""
        << at + "[Debug] start file  \"C:/a b/x.exe\"";
}

void tst_LogFileSink::lineFormat()
{
    QFETCH(int, type);
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QString, message);
    QFETCH(QString, expected);

    // An empty file becomes a null pointer, which formatLine shows as empty brackets.
    const QMessageLogContext context(file.isEmpty() ? nullptr : file.constData(), line, nullptr,
                                     nullptr);
    // A fixed time makes the whole line predictable; at holds this time in TimePattern order.
    const QDateTime time(QDate(2021, 3, 5), QTime(14, 7, 9));
    QCOMPARE(LogFileSink::formatLine(QtMsgType(type), context, message, time), expected);
}

void tst_LogFileSink::installedHandlerWritesRunFile()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The log folder's parents do not exist yet either.
    const QString appFolder = root.path() + QStringLiteral("/missing/parents");
    const QDateTime before = wholeSecondNow();
    const ChildRun run = runChildProcess(QStringLiteral("install"), root, appFolder);
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);

    const QStringList files = logFiles(appFolder);
    QCOMPARE(files.size(), 1);
    QVERIFY2(files.first().endsWith(QLatin1String(".txt")), qPrintable(files.first()));
    // The name without ".txt" parses as the start time, year first and down to the second.
    const QDateTime started =
        QDateTime::fromString(files.first().chopped(4), QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
    // The name is the run's start, so it must fall between the bounds taken around the child run.
    QVERIFY2(started >= before && started <= after, qPrintable(files.first()));

    const QStringList lines = readLines(appFolder + "/GXHub_Logs/" + files.first());
    QStringList bodies;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = LinePattern.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const QDateTime time = QDateTime::fromString(match.captured(1), TimePattern);
        QVERIFY2(time >= before && time <= after, qPrintable(line));
        bodies << match.captured(2);
    }
    const QStringList expected = {
        QStringLiteral("File:() Line:(0) [Debug] start file  \"C:/Zorva Quellan/Hub.exe\""),
        QStringLiteral("File:() Line:(0) [Warning] retCode 7"),
        QStringLiteral("File:() Line:(0) [Critical] failed"),
        QStringLiteral("File:() Line:(0) [Info] info"),
        QStringLiteral("File:() Line:(0) [Debug] 断开连接"),
    };
    QCOMPARE(bodies, expected);
    // Before installation the message goes to the default output, not to the file.
    QVERIFY2(run.standardError.contains(QLatin1String("before install")),
             qPrintable(run.standardError));
}

void tst_LogFileSink::sameSecondRunsAppend()
{
    QTemporaryDir appFolder;
    QVERIFY(appFolder.isValid());
    const QString folder = appFolder.path() + QStringLiteral("/GXHub_Logs");
    // Both sinks get the same start second and so the same file name.
    const QDateTime start(QDate(2021, 3, 5), QTime(14, 7, 9));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/2021-03-05-14-07-09.txt");
    {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("line of an earlier run\n");
    }

    const QMessageLogContext context;
    LogFileSink first(folder, start);
    LogFileSink second(folder, start);
    QVERIFY(first.isOpen());
    QCOMPARE(first.filePath(), path);
    first.write(QtDebugMsg, context, QStringLiteral("first run"));
    second.write(QtDebugMsg, context, QStringLiteral("second run"));
    // The three writes interleave in call order after the earlier run's line, so each sink appends
    // and writes its line out before returning instead of buffering it.
    first.write(QtDebugMsg, context, QStringLiteral("first run again"));

    const QStringList lines = readLines(path);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QStringLiteral("line of an earlier run"));
    QVERIFY2(lines.at(1).endsWith(QLatin1String(" [Debug] first run")), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).endsWith(QLatin1String(" [Debug] second run")), qPrintable(lines.at(2)));
    QVERIFY2(lines.at(3).endsWith(QLatin1String(" [Debug] first run again")),
             qPrintable(lines.at(3)));
}

void tst_LogFileSink::earlierRunsBeyondLimitsAreDeleted_data()
{
    QTest::addColumn<int>("earlierRuns");
    QTest::addColumn<qint64>("runBytes");
    QTest::addColumn<int>("expectedKept");
    // The rows expect 19 of 30 small runs to survive, 3 of six 30 MiB runs, none of two 120 MiB
    // runs, and all of five small runs.
    const qint64 mib = 1024 * 1024;
    QTest::newRow("few small runs") << 5 << qint64(100) << 5;
    QTest::newRow("too many runs") << 30 << qint64(100) << 19;
    QTest::newRow("too many bytes") << 6 << 30 * mib << 3;
    QTest::newRow("one run over the budget") << 2 << 120 * mib << 0;
}

// A client that makes Halvyn log a great deal, and Halvyn started often, must not fill the disk.
void tst_LogFileSink::earlierRunsBeyondLimitsAreDeleted()
{
    QFETCH(int, earlierRuns);
    QFETCH(qint64, runBytes);
    QFETCH(int, expectedKept);
    QTemporaryDir appFolder;
    QVERIFY(appFolder.isValid());
    const QDateTime first(QDate(2021, 3, 5), QTime(14, 0, 0));
    QStringList names;
    for (int run = 0; run < earlierRuns; ++run) {
        // One second apart, so name order is age order and the first names are the oldest runs.
        const QString name = LogFileSink::fileNameFor(first.addSecs(run));
        QFile file(appFolder.filePath(name));
        // Sparse: the sizes count without taking the disk.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(runBytes));
        names << name;
    }
    // A file whose name is not a run's log is left alone by the pruning.
    QVERIFY(writeFile(appFolder.filePath("notes.txt"), "not a run's log"));

    // Constructing the sink does the pruning, and its own new file is kept.
    LogFileSink sink(appFolder.path(), first.addDays(1));
    QVERIFY(sink.isOpen());

    // The newest expectedKept runs survive: with 30 runs and 19 kept, names.mid(11) keeps indexes
    // 11 to 29.
    QStringList expected = names.mid(earlierRuns - expectedKept);
    expected << LogFileSink::fileNameFor(first.addDays(1)) << "notes.txt";
    expected.sort();
    QCOMPARE(QDir(appFolder.path()).entryList(QDir::Files, QDir::Name), expected);
}

void tst_LogFileSink::runStopsWritingAtItsBudget()
{
    QTemporaryDir appFolder;
    QVERIFY(appFolder.isValid());
    // 4096 is the byte budget of this run, checked against the file size below.
    LogFileSink sink(appFolder.path(), QDateTime::currentDateTime(), {20, 4096});
    const QMessageLogContext context;
    const QString message(1000, QLatin1Char('x'));
    // Each line is 19 stamp characters, 18 for " File:() Line:(0) ", 8 for "[Debug] ", 1000 x's
    // and a newline, 1046 bytes: three lines take 3138 bytes and a fourth would reach 4184, past
    // 4096, so the file holds three lines and the warning.
    for (int line = 0; line < 10; ++line)
        sink.write(QtDebugMsg, context, message);

    const QStringList lines = readLines(sink.filePath());
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.last().endsWith(" [Warning] log file full, later lines are dropped"),
             qPrintable(lines.last()));
    // The bound lets only the warning line run past the budget.
    QVERIFY(QFileInfo(sink.filePath()).size() < 4096 + 200);
}

void tst_LogFileSink::concurrentLinesStayWhole()
{
    QTemporaryDir appFolder;
    QVERIFY(appFolder.isValid());
    LogFileSink sink(appFolder.path(), QDateTime::currentDateTime());
    QVERIFY(sink.isOpen());

    const int writers = 6;
    const int perWriter = 400;
    std::vector<std::unique_ptr<Writer>> threads;
    for (int id = 0; id < writers; ++id)
        threads.push_back(std::make_unique<Writer>(&sink, id, perWriter));
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));

    const QRegularExpression whole(QStringLiteral(
        "^\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d{4} File:\\(\\) Line:\\(0\\) \\[Warning\\] "
        "writer (\\d) line (\\d+) ([a-z]+)$"));
    const QStringList lines = readLines(sink.filePath());
    QCOMPARE(lines.size(), writers * perWriter);
    // next[id] is the number the writer's next line must carry.
    QVector<int> next(writers, 0);
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = whole.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line.left(200)));
        const int id = match.captured(1).toInt();
        const int number = match.captured(2).toInt();
        // Each writer's lines keep their order.
        QCOMPARE(number, next[id]++);
        // The filler has to match exactly in length and letter, so a torn or mixed line fails
        // here.
        QCOMPARE(match.captured(3), fillerFor(id, number));
    }
}

void tst_LogFileSink::heldLinesGoOutTogether()
{
    QTemporaryDir appFolder;
    QVERIFY(appFolder.isValid());
    LogFileSink sink(appFolder.path(), QDateTime::currentDateTime());
    QVERIFY(sink.isOpen());
    const QMessageLogContext context;
    sink.write(QtDebugMsg, context, QStringLiteral("before"));

    // Holds nest: lines from here on stay queued until the second, outer release.
    sink.hold();
    sink.write(QtDebugMsg, context, QStringLiteral("Recv  \"first\""));
    sink.hold();
    // Another thread's lines wait with this one's and keep their place.
    Writer other(&sink, 1, 3);
    other.start();
    // Waiting for the thread first puts its three lines in the queue ahead of " Send".
    QVERIFY(other.wait(60000));
    sink.write(QtDebugMsg, context, QStringLiteral(" Send  \"second\""));
    sink.release();
    // The inner release writes nothing; only "before" is in the file.
    QCOMPARE(readLines(sink.filePath()).size(), 1);
    sink.release();

    const QStringList lines = readLines(sink.filePath());
    // After the outer release: "before", "first", the other thread's three lines and " Send", in
    // that order.
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines.at(0).endsWith(QLatin1String("[Debug] before")));
    QVERIFY(lines.at(1).endsWith(QLatin1String("[Debug] Recv  \"first\"")));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(lines.at(2 + i).endsWith(
                     QStringLiteral("[Warning] writer 1 line %1 %2").arg(i).arg(fillerFor(1, i))),
                 qPrintable(lines.at(2 + i)));
    QVERIFY(lines.at(5).endsWith(QLatin1String("[Debug]  Send  \"second\"")));
    sink.write(QtDebugMsg, context, QStringLiteral("after"));
    // With no hold left, a write goes straight to the file again.
    QCOMPARE(readLines(sink.filePath()).size(), 7);
}

void tst_LogFileSink::heldLinesBeyondTheLimitGoOut()
{
    QTemporaryDir appFolder;
    QVERIFY(appFolder.isValid());
    LogFileSink sink(appFolder.path(), QDateTime::currentDateTime());
    const QMessageLogContext context;
    const QString filler(1000, QLatin1Char('h'));
    sink.hold();
    int written = 0;
    // Lines are about 1050 bytes; the loop stops at the first forced write, when the file first
    // shows two lines, and written < 1000 ends it if none ever comes.
    while (readLines(sink.filePath()).size() < 2 && written < 1000)
        sink.write(QtDebugMsg, context, QStringLiteral("%1 %2").arg(written++).arg(filler));
    // Memory stays bounded by the limit, not by how long the hold lasts.
    const qint64 flushed = QFileInfo(sink.filePath()).size();
    QVERIFY2(flushed > LogFileSink::HeldBytesLimit, qPrintable(QString::number(flushed)));
    // The held lines go out once their bytes pass the limit, so the file holds the limit plus at
    // most about two lines.
    QVERIFY2(flushed < LogFileSink::HeldBytesLimit + 2 * 1100,
             qPrintable(QString::number(flushed)));
    sink.release();
    const QStringList lines = readLines(sink.filePath());
    // The release writes the rest, so every line appears exactly once and in order.
    QCOMPARE(lines.size(), written);
    for (int i = 0; i < written; ++i)
        QVERIFY(lines.at(i).endsWith(QStringLiteral("[Debug] %1 %2").arg(i).arg(filler)));
}

void tst_LogFileSink::laterLinesKeepTheirPlace()
{
    QTemporaryDir appFolder;
    QVERIFY(appFolder.isValid());
    LogFileSink sink(appFolder.path(), QDateTime::currentDateTime());
    const QMessageLogContext context;
    int made = 0;
    // later(text) builds a text function that counts its calls in made, showing when the sink
    // makes each line.
    const auto later = [&made](const QString &text) {
        return [&made, text] {
            ++made;
            return text;
        };
    };

    // Not held: made and written at once.
    sink.writeLater(context, later(QStringLiteral("at once")));
    QCOMPARE(made, 1);
    QCOMPARE(readLines(sink.filePath()).size(), 1);

    sink.hold();
    sink.write(QtDebugMsg, context, QStringLiteral("first"));
    sink.writeLater(context, later(QStringLiteral("Recv  \"second\"")));
    sink.write(QtWarningMsg, context, QStringLiteral("third"));
    sink.writeLater(context, later(QStringLiteral(" Send   \"fourth\"")));
    // Nothing is made while the hold lasts.
    QCOMPARE(made, 1);
    sink.release();
    // The release calls each held text function once, and its line takes its place among the plain
    // ones.
    QCOMPARE(made, 3);

    const QStringList lines = readLines(sink.filePath());
    const QStringList expected{"[Debug] at once", "[Debug] first", "[Debug] Recv  \"second\"",
                               "[Warning] third", "[Debug]  Send   \"fourth\""};
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i) {
        // Deferred lines get the same stamp and context form as direct ones.
        QVERIFY2(LinePattern.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
        QVERIFY2(lines.at(i).endsWith(expected.at(i)), qPrintable(lines.at(i)));
    }
}

void tst_LogFileSink::crashKeepsWhatWasWritten_data()
{
    QTest::addColumn<QString>("scenario");
    // How each line of the file ends, all of them, in order.
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("fatal") << "fatal"
                           << QStringList{" [Debug] last words",
                                          " File:() Line:(0) [Fatal] fatal 3"};
    QTest::newRow("abort") << "abort" << numberedLines(100);
    // SIGKILL runs nothing of the process's own.
    QTest::newRow("killed") << "kill" << numberedLines(100);
    // What was written before the hold is in the file; held lines go with the process.
    QTest::newRow("abort while held")
        << "abort while held" << QStringList{" [Debug] before the hold"};
    // A fatal message is never held, and takes what was held with it.
    QTest::newRow("fatal while held")
        << "fatal while held" << QStringList{" [Debug] held", " [Fatal] fatal 4"};
}

void tst_LogFileSink::crashKeepsWhatWasWritten()
{
    QFETCH(QString, scenario);
    QFETCH(QStringList, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString appFolder = root.path() + QStringLiteral("/app");
    const ChildRun run = runChildProcess(scenario, root, appFolder);
    // Every scenario, the SIGKILL one included, ends in a crash exit.
    QCOMPARE(run.status, QProcess::CrashExit);

    const QStringList files = logFiles(appFolder);
    QCOMPARE(files.size(), 1);
    const QStringList lines = readLines(appFolder + "/GXHub_Logs/" + files.first());
    // Equal counts with matching endings mean no line is missing, extra or out of order.
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(lines.at(i).endsWith(expected.at(i)), qPrintable(lines.at(i)));
}

void tst_LogFileSink::laterLinesPassTheMessageHandler()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString appFolder = root.path() + QStringLiteral("/app");
    const ChildRun run =
        runChildProcess(QStringLiteral("later through the handler"), root, appFolder);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    // The handler meets the later line when it is made, at the release; the file has it in
    // its place.
    QCOMPARE(run.standardError, QStringLiteral("seen: first\nseen: third\nseen: Recv  "
                                               "\"second\"\nseen: not held\n"));

    const QStringList files = logFiles(appFolder);
    QCOMPARE(files.size(), 1);
    const QStringList lines = readLines(appFolder + "/GXHub_Logs/" + files.first());
    const QStringList expected{"[Debug] first", "[Debug] Recv  \"second\"", "[Debug] third",
                               "[Debug] not held"};
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(lines.at(i).endsWith(expected.at(i)), qPrintable(lines.at(i)));
}

void tst_LogFileSink::unopenableFileLeavesStandardError()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString appFolder = root.path() + QStringLiteral("/app");
    QVERIFY(QDir().mkpath(appFolder));
    // A plain file where the log folder should be: neither folder nor log file can be made.
    QFile blocker(appFolder + QStringLiteral("/GXHub_Logs"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const ChildRun run = runChildProcess(QStringLiteral("unopenable"), root, appFolder);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    // The sink reports the failure on standard error, and the later message still reaches it
    // there.
    QVERIFY2(run.standardError.contains(QLatin1String("could not open log file ")),
             qPrintable(run.standardError));
    QVERIFY2(run.standardError.contains(QLatin1String("still seen")),
             qPrintable(run.standardError));
}

int main(int argc, char *argv[])
{
    // The application object exists before either path, as applicationFilePath in runChildProcess
    // needs.
    QCoreApplication application(argc, argv);
    // A child run has exactly three arguments after the program name, the first being "--child";
    // anything else runs the test cases with the same arguments.
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0)
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    tst_LogFileSink test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logfilesink.moc"
