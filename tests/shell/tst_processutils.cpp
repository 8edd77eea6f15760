/*
 * Tests the process helpers taskkillCommandLine, killProcess and startFile. killProcess is checked
 * twice. First a RecordingProcessTable is installed with ProcessTable::setCurrent to see which
 * image name it addresses. Then it runs against a real worker copy to see that a process the test
 * does not own keeps running. startFile is checked for starting a program with no arguments, and
 * for the log lines it writes when the file is missing or is not a program. Each test gets a fresh
 * LogCapture from init, and cleanup drops it and clears the current process table.
 */
#include "logcapture.h"
#include "processtable.h"
#include "processutils.h"
#include "procprocesstable.h"
#include "workercopy.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Records what would have been killed.
class RecordingProcessTable : public ProcessTable
{
public:
    // Reports no running images; only kill requests are recorded.
    QStringList imageNames() const override { return {}; }
    void killImage(const QString &imageName) override { m_killed.append(imageName); }

    // Image names passed to killImage, in call order.
    QStringList m_killed;
};
} // namespace

class tst_ProcessUtils : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commandLine_data();
    void commandLine();
    void killProcessAddressesTheImage_data();
    void killProcessAddressesTheImage();
    void killProcessSparesOtherExecutables();
    void startFileStartsProgramWithoutArguments();
    void startFileOfMissingFileLogs();
    void startFileOfNonProgramLogs();

private:
    // Recreated by init before each test, so lines() holds only that test's output.
    std::unique_ptr<LogCapture> m_log;
};

void tst_ProcessUtils::init()
{
    m_log = std::make_unique<LogCapture>(LogCapture::KeepDebugLines);
}

void tst_ProcessUtils::cleanup()
{
    m_log.reset();
    // The table set by killProcessAddressesTheImage is a local that is gone after the test, so the
    // current table must not keep pointing at it.
    ProcessTable::setCurrent(nullptr);
}

void tst_ProcessUtils::commandLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bare name") << "Halvyn"
                               << "taskkill /im Halvyn.exe /f";
    QTest::newRow("with .exe") << "Halvyn.exe"
                               << "taskkill /im Halvyn.exe /f";
    // ".exe" is recognised only at the end of the name.
    QTest::newRow(".exe in middle") << "a.exe.bak"
                                    << "taskkill /im a.exe.bak /f";
    // The suffix check is expected to be case-sensitive: an upper-case ".EXE" still gets ".exe"
    // appended.
    QTest::newRow("upper-case .EXE") << "Halvyn.EXE"
                                     << "taskkill /im Halvyn.EXE.exe /f";
}

void tst_ProcessUtils::commandLine()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(taskkillCommandLine(name), expected);
}

void tst_ProcessUtils::killProcessAddressesTheImage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("imageName");
    QTest::newRow("bare name") << "Halvyn"
                               << "Halvyn.exe";
    QTest::newRow("with .exe") << "Halvyn.exe"
                               << "Halvyn.exe";
    QTest::newRow(".exe in middle") << "a.exe.bak"
                                    << "a.exe.bak";
}

void tst_ProcessUtils::killProcessAddressesTheImage()
{
    QFETCH(QString, name);
    QFETCH(QString, imageName);
    RecordingProcessTable table;
    ProcessTable::setCurrent(&table);

    // With the recording table current, killProcess hands the image name to killImage and ends
    // nothing.
    killProcess(name);

    QCOMPARE(table.m_killed, QStringList{imageName});
}

void tst_ProcessUtils::killProcessSparesOtherExecutables()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const WorkerCopy worker(folder.path(), WorkerCopy::uniqueFileName("halvyn-worker"));
    QVERIFY(worker.isValid());
    // The worker runs as a child started by the test itself.
    const auto process = worker.start();
    QCOMPARE(process->state(), QProcess::Running);

    // The test is not the worker's executable, so the worker is not its to end.
    killProcess(worker.fileName());

    // The expected log line has two spaces before the quoted name, and ".exe" is appended to the
    // worker's file name.
    QVERIFY(m_log->lines().contains("kill process  \"" + worker.fileName() + ".exe\""));
    // The worker neither finishes within 100 ms nor leaves the Running state, which shows
    // killProcess left it alone.
    QVERIFY(!process->waitForFinished(100));
    QCOMPARE(process->state(), QProcess::Running);
}

void tst_ProcessUtils::startFileStartsProgramWithoutArguments()
{
    // Spaces in both the folder and the file name check that the path reaches the program as one
    // unit; the worker must record zero arguments.
    QTemporaryDir folder(QDir::tempPath() + "/halvyn start XXXXXX");
    QVERIFY(folder.isValid());
    const WorkerCopy worker(folder.path(), WorkerCopy::uniqueFileName("Zorva Quellan Hub"));
    QVERIFY(worker.isValid());

    startFile(worker.path());

    // QTRY_COMPARE polls, since the started program records its arguments only once it runs.
    QTRY_COMPARE(worker.recordedArgumentCount(), 0);
    QVERIFY(m_log->lines().contains("start file  \"" + worker.path() + "\""));
    // The program keeps no hold on what it starts; a copy of the same file ends it.
    const auto killer = worker.start({"--kill-own-image"});
    QVERIFY(killer->waitForFinished(10000));
    QVERIFY(!ProcProcessTable().imageNames().contains(worker.fileName() + ".exe"));
}

void tst_ProcessUtils::startFileOfMissingFileLogs()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString missing = folder.filePath("Zorva Quellan Hub.exe");

    startFile(missing);

    // A missing file yields exactly this one log line.
    QCOMPARE(m_log->lines(), QStringList{"not exist file: \"" + missing + "\""});
}

void tst_ProcessUtils::startFileOfNonProgramLogs()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString document = folder.filePath("readme.txt");
    QFile file(document);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    startFile(document);

    // A file that exists but is not a program logs the start line, then one more line naming the
    // file; that line's wording is left open.
    QCOMPARE(m_log->lines().size(), 2);
    QCOMPARE(m_log->lines().first(), "start file  \"" + document + "\"");
    QVERIFY(m_log->lines().last().contains(document));
}

QTEST_GUILESS_MAIN(tst_ProcessUtils)
#include "tst_processutils.moc"
