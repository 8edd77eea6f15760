/*
 * Checks imageNameOf and ProcProcessTable, which list running processes under names ending in
 * ".exe" and end other copies of the caller's own executable. Image names and kill targets come
 * from made-up /proc folders that writeFakeProcess puts in a temporary root: stat, comm, cmdline,
 * and an optional exe link and status file, plus a self link for the caller. The remaining tests
 * run real programs through WorkerCopy, a copy of a worker under a chosen file name. Started with
 * --kill-own-image, a copy acts as the caller and must print "survived" afterwards.
 */
#include "imagename.h"
#include "procprocesstable.h"
#include "workercopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// A row of a made-up /proc tree: one process folder and the image name it should give.
struct FakeProcess
{
    // "Z" marks a zombie, which the table must leave out.
    QByteArray state = "S";
    // The stat flags field, which the kernel-thread row sets.
    quint64 flags = 0;
    QString exeTarget;
    // The kernel's command name holds at most 15 characters, so long names arrive cut, as in the
    // rows below.
    QByteArray comm;
    // The arguments, each ended by a NUL byte, as the kernel gives them.
    QByteArray cmdline;
    // The real user id in the status file; no status file when empty.
    QByteArray uid;
};
Q_DECLARE_METATYPE(FakeProcess)

class tst_ProcProcessTable : public QObject
{
    Q_OBJECT

private slots:
    void imageNameRule_data();
    void imageNameRule();
    void readsImageNamesFromProcFolders_data();
    void readsImageNamesFromProcFolders();
    void skipsEntriesThatAreNoProcess();
    void listsOwnImageName();
    void listsProgramWithSpacesInItsName();
    void killTargetsAreCopiesOfTheCallersFile_data();
    void killTargetsAreCopiesOfTheCallersFile();
    void killsOwnCopiesAndSparesSameNamedPrograms_data();
    void killsOwnCopiesAndSparesSameNamedPrograms();
    void killsProcessThatIgnoresTerm();
    void killsOwnCopyWhoseFileWasReplaced();
    void callerSurvivesKillOfItsOwnImage();

private:
    static void writeFakeProcess(const QString &root, int pid, const FakeProcess &process);
};

void tst_ProcProcessTable::writeFakeProcess(const QString &root, int pid,
                                            const FakeProcess &process)
{
    const QString folder = root + QLatin1Char('/') + QString::number(pid);
    QVERIFY(QDir().mkpath(folder));
    // Fields after the command name: state, ppid, pgrp, session, tty, tpgid, flags, ... and
    // the start time as the 22nd field of the whole line.
    QByteArray stat = QByteArray::number(pid) + " (" + process.comm + ") " + process.state +
                      " 1 1 1 0 -1 " + QByteArray::number(process.flags);
    // The command name sits in parentheses and may hold spaces, so fields are counted after it;
    // these twelve zeros fill fields 10 to 21 and put 4242 at field 22.
    for (int field = 10; field <= 21; ++field)
        stat += " 0";
    stat += " 4242 0 0\n";
    QFile statFile(folder + QLatin1String("/stat"));
    QVERIFY(statFile.open(QIODevice::WriteOnly));
    statFile.write(stat);
    statFile.close();
    QFile commFile(folder + QLatin1String("/comm"));
    QVERIFY(commFile.open(QIODevice::WriteOnly));
    commFile.write(process.comm + '\n');
    commFile.close();
    QFile cmdlineFile(folder + QLatin1String("/cmdline"));
    QVERIFY(cmdlineFile.open(QIODevice::WriteOnly));
    cmdlineFile.write(process.cmdline);
    cmdlineFile.close();
    // A missing exe link stands for a link that cannot be read, as with another user's process.
    if (!process.exeTarget.isEmpty())
        QVERIFY(QFile::link(process.exeTarget, folder + QLatin1String("/exe")));
    if (!process.uid.isEmpty()) {
        QFile statusFile(folder + QLatin1String("/status"));
        QVERIFY(statusFile.open(QIODevice::WriteOnly));
        // The Uid line lists real, effective, saved and filesystem ids; the saved id is 0, so it
        // differs from the others.
        statusFile.write("Name:\t" + process.comm + "\nUmask:\t0022\nState:\tS (sleeping)\n" +
                         "Uid:\t" + process.uid + "\t" + process.uid + "\t0\t" + process.uid +
                         "\nGid:\t100\t100\t100\t100\n");
        statusFile.close();
    }
}

void tst_ProcProcessTable::imageNameRule_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("imageName");
    // The suffix test is case-sensitive, so "Tool.EXE" still gains ".exe", while the ".exe" inside
    // "a.exe.bak" leaves that name as it is.
    QTest::newRow("bare name") << "Halvyn"
                               << "Halvyn.exe";
    QTest::newRow("already .exe") << "Halvyn.exe"
                                  << "Halvyn.exe";
    QTest::newRow("spaces") << "Zorva Quellan Hub"
                            << "Zorva Quellan Hub.exe";
    QTest::newRow(".exe in the middle") << "a.exe.bak"
                                        << "a.exe.bak";
    QTest::newRow("upper-case suffix") << "Tool.EXE"
                                       << "Tool.EXE.exe";
}

void tst_ProcProcessTable::imageNameRule()
{
    QFETCH(QString, fileName);
    QFETCH(QString, imageName);
    QCOMPARE(imageNameOf(fileName), imageName);
}

void tst_ProcProcessTable::readsImageNamesFromProcFolders_data()
{
    QTest::addColumn<FakeProcess>("process");
    QTest::addColumn<QStringList>("imageNames");

    // With a readable exe link, the whole file name comes from its target, not from the cut
    // command name.
    FakeProcess linked;
    linked.exeTarget = QStringLiteral("/opt/Zorva/Zorva Quellan Hub");
    linked.comm = "Zorva Quellan H";
    // The length is given because the bytes hold NULs, where a plain C string would end: 28 for
    // the path, one NUL, 6 for the flag and one NUL make 36.
    linked.cmdline = QByteArray("/opt/Zorva/Zorva Quellan Hub\0--flag\0", 36);
    QTest::newRow("executable link") << linked << QStringList{"Zorva Quellan Hub.exe"};

    FakeProcess replaced = linked;
    // The link names a different file from comm and argv[0], and once " (deleted)" is dropped that
    // file must win.
    replaced.exeTarget = QStringLiteral("/opt/Zorva/Halvyn (deleted)");
    QTest::newRow("executable replaced while running") << replaced << QStringList{"Halvyn.exe"};

    // With no exe link, the cut command name must be completed from the file name in argv[0].
    FakeProcess otherUser;
    otherUser.comm = "Zorva Quellan H";
    otherUser.cmdline = QByteArray("/opt/Zorva/Zorva Quellan Hub\0--flag\0", 36);
    QTest::newRow("unreadable link, whole name from argv[0]")
        << otherUser << QStringList{"Zorva Quellan Hub.exe"};

    // argv[0] has been rewritten into a status text, so the command name must be used as it is.
    FakeProcess renamed;
    renamed.comm = "sshd";
    renamed.cmdline = QByteArray("sshd: someone@pts/0\0", 20);
    QTest::newRow("argv[0] rewritten, command name wins") << renamed << QStringList{"sshd.exe"};

    FakeProcess noCommandLine;
    noCommandLine.comm = "Halvyn";
    QTest::newRow("no command line") << noCommandLine << QStringList{"Halvyn.exe"};

    FakeProcess zombie = linked;
    zombie.state = "Z";
    QTest::newRow("zombie") << zombie << QStringList{};

    FakeProcess kernelThread;
    kernelThread.comm = "kthreadd";
    // A process with these flags and no exe link or command line must not be listed.
    kernelThread.flags = 0x00208040;
    QTest::newRow("kernel thread") << kernelThread << QStringList{};
}

void tst_ProcProcessTable::readsImageNamesFromProcFolders()
{
    QFETCH(FakeProcess, process);
    QFETCH(QStringList, imageNames);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    writeFakeProcess(root.path(), 4321, process);
    QCOMPARE(ProcProcessTable(root.path()).imageNames(), imageNames);
}

void tst_ProcProcessTable::skipsEntriesThatAreNoProcess()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    FakeProcess process;
    process.exeTarget = QStringLiteral("/usr/bin/Worker");
    process.comm = "Worker";
    writeFakeProcess(root.path(), 10, process);
    // Folders that are no process, and a process that ended while the table was read.
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("self-like")));
    // "11" is an empty folder, like one left by a process that ended while the table was read;
    // "12" is a plain file.
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("11")));
    QFile notAFolder(root.filePath(QStringLiteral("12")));
    QVERIFY(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    QCOMPARE(ProcProcessTable(root.path()).imageNames(), QStringList{"Worker.exe"});
}

void tst_ProcProcessTable::listsOwnImageName()
{
    const QString ownFile = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The test program's own name must lack ".exe", or the check could not show that the suffix
    // was added.
    QVERIFY(!ownFile.endsWith(QLatin1String(".exe")));
    QVERIFY(ProcProcessTable().imageNames().contains(ownFile + QLatin1String(".exe")));
}

void tst_ProcProcessTable::listsProgramWithSpacesInItsName()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // A name of this run's own, so that no other test mistakes it for a real front end.
    const WorkerCopy worker(folder.path(), WorkerCopy::uniqueFileName("Zorva Quellan Hub"));
    QVERIFY(worker.isValid());
    const auto process = worker.start();
    QCOMPARE(process->state(), QProcess::Running);
    // The copy's name is longer than the kernel's 15-character command name, yet it must be listed
    // whole, with ".exe".
    QVERIFY(ProcProcessTable().imageNames().contains(worker.fileName() + QLatin1String(".exe")));
}

void tst_ProcProcessTable::killTargetsAreCopiesOfTheCallersFile_data()
{
    QTest::addColumn<FakeProcess>("process");
    QTest::addColumn<bool>("isTarget");

    // Each row is judged against the caller written in the test below, which has this same exe
    // link, command name and user.
    FakeProcess copy;
    copy.exeTarget = QStringLiteral("/opt/Zorva/Halvyn");
    copy.comm = "Halvyn";
    copy.uid = "1000";
    QTest::newRow("our file, our user") << copy << true;

    // A file replaced since the process started still counts as the caller's file at that path.
    FakeProcess updated = copy;
    updated.exeTarget = QStringLiteral("/opt/Zorva/Halvyn (deleted)");
    QTest::newRow("our file, replaced since it started") << updated << true;

    FakeProcess elsewhere = copy;
    elsewhere.exeTarget = QStringLiteral("/home/someone/Halvyn");
    QTest::newRow("same name in another folder") << elsewhere << false;

    FakeProcess otherUser = copy;
    otherUser.uid = "1001";
    QTest::newRow("our file, another user") << otherUser << false;

    // argv[0] gives the same path, but there is no exe link to show the file, and the user is
    // another.
    FakeProcess unreadable;
    unreadable.comm = "Halvyn";
    unreadable.cmdline = QByteArray("/opt/Zorva/Halvyn\0", 18);
    unreadable.uid = "1001";
    QTest::newRow("another user's process, executable unreadable") << unreadable << false;

    // Without a status file the user cannot be read, so the row must be no target.
    FakeProcess noStatus = copy;
    noStatus.uid.clear();
    QTest::newRow("status unreadable") << noStatus << false;

    FakeProcess otherName = copy;
    otherName.exeTarget = QStringLiteral("/opt/Zorva/Zorva Quellan Hub");
    otherName.comm = "Zorva Quellan H";
    QTest::newRow("another program of ours") << otherName << false;
}

void tst_ProcProcessTable::killTargetsAreCopiesOfTheCallersFile()
{
    QFETCH(FakeProcess, process);
    QFETCH(bool, isTarget);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The caller, as /proc/self shows it.
    FakeProcess caller;
    caller.exeTarget = QStringLiteral("/opt/Zorva/Halvyn");
    caller.comm = "Halvyn";
    caller.uid = "1000";
    writeFakeProcess(root.path(), 100, caller);
    // self is a relative link to the caller's folder, as in the real /proc.
    QVERIFY(QFile::link(QStringLiteral("100"), root.filePath(QStringLiteral("self"))));
    writeFakeProcess(root.path(), 4321, process);

    // The caller's own pid 100 matches in file and user, yet it is never expected among the
    // targets.
    const QVector<qint64> targets = ProcProcessTable(root.path()).killTargetIds("Halvyn.exe");

    QCOMPARE(targets, isTarget ? QVector<qint64>{4321} : QVector<qint64>{});
}

void tst_ProcProcessTable::killsOwnCopiesAndSparesSameNamedPrograms_data()
{
    QTest::addColumn<bool>("withSuffix");
    QTest::newRow("image name with .exe") << true;
    QTest::newRow("bare file name") << false;
}

void tst_ProcProcessTable::killsOwnCopiesAndSparesSameNamedPrograms()
{
    QFETCH(bool, withSuffix);
    QTemporaryDir folder;
    QTemporaryDir otherFolder;
    QVERIFY(folder.isValid() && otherFolder.isValid());
    const WorkerCopy worker(folder.path(), WorkerCopy::uniqueFileName("halvyn-worker"));
    // The same name in another folder: another executable, as another user's Halvyn or an
    // unrelated program is.
    const WorkerCopy namesake(otherFolder.path(), worker.fileName());
    // Same name but for letter case: a different program on this system.
    const WorkerCopy bystander(folder.path(), worker.fileName().toUpper());
    QVERIFY(worker.isValid() && namesake.isValid() && bystander.isValid());
    const auto first = worker.start();
    const auto second = worker.start();
    const auto otherCopy = namesake.start();
    const auto survivor = bystander.start();
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(second->state(), QProcess::Running);
    QCOMPARE(otherCopy->state(), QProcess::Running);
    QCOMPARE(survivor->state(), QProcess::Running);

    // A third copy of the worker's file acts as the caller; the image name is passed with and
    // without ".exe".
    const auto caller =
        worker.start({QStringLiteral("--kill-own-image"),
                      withSuffix ? worker.fileName() + QLatin1String(".exe") : worker.fileName()});
    QVERIFY(caller->waitForFinished(10000));
    QCOMPARE(caller->readAllStandardOutput().trimmed(), QByteArray("survived"));

    QVERIFY(first->waitForFinished(5000));
    QVERIFY(second->waitForFinished(5000));
    // CrashExit means that a signal ended both copies.
    QCOMPARE(first->exitStatus(), QProcess::CrashExit);
    QCOMPARE(second->exitStatus(), QProcess::CrashExit);
    // A wait that runs out after 100 ms shows the namesake still running; the bystander must be
    // running too.
    QVERIFY(!otherCopy->waitForFinished(100));
    QCOMPARE(otherCopy->state(), QProcess::Running);
    QCOMPARE(survivor->state(), QProcess::Running);
    // The test itself is no copy of the worker: asked for the worker's name, it ends nothing.
    ProcProcessTable().killImage(worker.fileName());
    QVERIFY(!otherCopy->waitForFinished(100));
    QCOMPARE(otherCopy->state(), QProcess::Running);
}

void tst_ProcProcessTable::killsProcessThatIgnoresTerm()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const WorkerCopy worker(folder.path(), WorkerCopy::uniqueFileName("halvyn-stubborn"));
    QVERIFY(worker.isValid());
    const auto process = worker.start({QStringLiteral("--ignore-term")});
    // The worker records its arguments after it has set SIGTERM aside.
    QTRY_COMPARE(worker.recordedArgumentCount(), 1);

    // Without the wait above, the kill could arrive before SIGTERM was set aside, and the test
    // would not show that such a process ends.
    const auto caller = worker.start({QStringLiteral("--kill-own-image")});
    QVERIFY(caller->waitForFinished(10000));

    QVERIFY(process->waitForFinished(5000));
    // It still ended by a signal although it ignores SIGTERM, so the caller must have gone beyond
    // SIGTERM.
    QCOMPARE(process->exitStatus(), QProcess::CrashExit);
}

void tst_ProcProcessTable::killsOwnCopyWhoseFileWasReplaced()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const WorkerCopy worker(folder.path(), WorkerCopy::uniqueFileName("halvyn-replaced"));
    QVERIFY(worker.isValid());
    const auto process = worker.start();
    QCOMPARE(process->state(), QProcess::Running);
    // With its running file removed, the process must still be listed under its name.
    QVERIFY(QFile::remove(worker.path()));
    QVERIFY(ProcProcessTable().imageNames().contains(worker.fileName() + QLatin1String(".exe")));
    // An update puts a new file where the running one was.
    const WorkerCopy update(folder.path(), worker.fileName());
    QVERIFY(update.isValid());

    // The caller from the new file must end the old process, whose exe link now reads as the same
    // path with " (deleted)".
    const auto caller = update.start({QStringLiteral("--kill-own-image")});
    QVERIFY(caller->waitForFinished(10000));

    QVERIFY(process->waitForFinished(5000));
    QCOMPARE(process->exitStatus(), QProcess::CrashExit);
}

void tst_ProcProcessTable::callerSurvivesKillOfItsOwnImage()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The caller runs under the same image name as its sibling, as a second Halvyn does when
    // it ends a left-over first one.
    const WorkerCopy worker(folder.path(), WorkerCopy::uniqueFileName("halvyn-self"));
    QVERIFY(worker.isValid());
    const auto sibling = worker.start();
    QCOMPARE(sibling->state(), QProcess::Running);

    const auto caller = worker.start({QStringLiteral("--kill-own-image")});
    QVERIFY(caller->waitForFinished(10000));

    // The caller must end normally with code 0: it spares itself while its image is killed.
    QCOMPARE(caller->exitStatus(), QProcess::NormalExit);
    QCOMPARE(caller->exitCode(), 0);
    QCOMPARE(caller->readAllStandardOutput().trimmed(), QByteArray("survived"));
    QVERIFY(sibling->waitForFinished(5000));
    QCOMPARE(sibling->exitStatus(), QProcess::CrashExit);
}

QTEST_GUILESS_MAIN(tst_ProcProcessTable)
#include "tst_procprocesstable.moc"
