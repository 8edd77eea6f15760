/*
 * Checks how SevenZipTool picks the 7z program, builds extract arguments and runs the tool. It
 * uses two kinds of tool: small shell scripts named 7z.exe that record or fake behavior, and the
 * real 7z from the search path on packages made by zip. init gives each test a fresh temporary
 * folder whose name holds spaces, so every path handed to the tool has to survive as one argument.
 * The fake scripts show what run returns: the script's own exit code, or -1 when the program
 * crashes or cannot start. The real-tool cases cover extraction, skipping existing files, failure
 * on a damaged package, size listing, and a "*" in a package path taken literally.
 */
#include "sevenziptool.h"
#include "testfiles.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Writes a shell script with a shebang line put before body and gives the owner run permission;
// the result is false if the file cannot be opened or its permissions cannot be set.
bool writeScript(const QString &path, const QByteArray &body)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write("#!/bin/sh\n" + body);
    script.close();
    return script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
}

// A tiny package of everything in folder, made by the zip tool as a package server would.
bool zipFolder(const QString &folder, const QString &package)
{
    QProcess zip;
    // Running zip from inside folder with "." stores entries relative to it, so Arenox.exe unpacks
    // straight into the target and not under a content folder.
    zip.setWorkingDirectory(folder);
    zip.start("zip", {"-r", "-q", package, "."});
    // Counts as success only if zip ran to its end by itself and returned 0; waitForFinished gives
    // false on its default timeout or if zip could not start.
    return zip.waitForFinished() && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

// What the package's entries say they unpack to, as the install checks it; -1 when the tool
// cannot list it.
qint64 unpackedSize(const QString &program, const QString &package)
{
    QVector<ListedEntry> entries;
    return SevenZipTool::list(program, package, &entries) ? totalUnpackedSize(entries) : -1;
}

// Treats the process as ended when its /proc status file cannot be opened or reports zombie state,
// since a killed child that its parent has not reaped yet still has a /proc entry.
bool processIsGone(qint64 pid)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    return !status.open(QIODevice::ReadOnly) || status.readAll().contains("State:\tZ");
}
} // namespace

class tst_SevenZipTool : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void toolInApplicationFolderWins();
    void toolFromSearchPathWithoutBundledOne_data();
    void toolFromSearchPathWithoutBundledOne();
    void runPassesArgumentsAndExitCode();
    void realToolExtractsPackage();
    void realToolKeepsExistingFiles();
    void realToolFailsOnDamagedPackage();
    void unpackedSizeSumsTheEntries();
    void unpackedSizeOfDamagedPackageIsUnknown();
    void crashingToolGivesNonZero();
    void missingToolGivesNonZero_data();
    void missingToolGivesNonZero();
    void wildcardInPackagePathNamesOnlyItself();
    void toolDiesWithTheProcessThatRunsIt();

private:
    // Made anew by init before each test function and data row; replacing it deletes the previous
    // folder, as QTemporaryDir removes itself by default.
    std::unique_ptr<QTemporaryDir> m_folder;
};

void tst_SevenZipTool::init()
{
    // Spaces, as under "Program Files".
    m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/halvyn 7z XXXXXX");
    QVERIFY(m_folder->isValid());
}

void tst_SevenZipTool::toolInApplicationFolderWins()
{
    // Preferring the bundled tool only means something if a 7z is also on the search path, so the
    // test first requires one.
    QVERIFY(!QStandardPaths::findExecutable("7z").isEmpty());
    const QString bundled = m_folder->filePath("7z.exe");
    // The bundled file needs run permission only; its content is never run here.
    QVERIFY(writeScript(bundled, "exit 0\n"));

    QCOMPARE(SevenZipTool::program(m_folder->path()), bundled);
}

void tst_SevenZipTool::toolFromSearchPathWithoutBundledOne_data()
{
    QTest::addColumn<bool>("bundledFileExists");
    QTest::newRow("no 7z.exe") << false;
    // A file named 7z.exe that cannot be run must be passed over just as if it were absent.
    QTest::newRow("7z.exe without run permission") << true;
}

void tst_SevenZipTool::toolFromSearchPathWithoutBundledOne()
{
    QFETCH(bool, bundledFileExists);
    if (bundledFileExists)
        QVERIFY(writeFile(m_folder->filePath("7z.exe"), "not a program"));

    const QString program = SevenZipTool::program(m_folder->path());

    QCOMPARE(program, QStandardPaths::findExecutable("7z"));
    // Guards against both sides being empty, which would let the comparison above pass with no
    // tool at all.
    QVERIFY(!program.isEmpty());
}

void tst_SevenZipTool::runPassesArgumentsAndExitCode()
{
    const QString fake = m_folder->filePath("7z.exe");
    // The script writes each argument it gets on its own line into a file beside itself and exits
    // with 2, so the test can check both the argument list and that run returns the tool's own
    // exit code; dirname of $0 is quoted because the folder name holds spaces.
    QVERIFY(writeScript(fake, "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n"
                              "exit 2\n"));
    const QString target = m_folder->filePath("Arenox Studio");
    const QString package = m_folder->filePath("Arenox Studio/Arenox Studio.zip");

    QCOMPARE(SevenZipTool::run(SevenZipTool::program(m_folder->path()),
                               SevenZipTool::extractArguments(package, target)),
             2);

    // Expected order is x, -y, -aos, -spd, the output switch joined to the target, and last the
    // package; for 7-Zip, -aos skips files that already exist and -spd turns off wildcard
    // matching, which the later real-tool tests check.
    QCOMPARE(readFile(m_folder->filePath("arguments")),
             ("x\n-y\n-aos\n-spd\n-o" + target + "\n" + package + "\n").toUtf8());
}

void tst_SevenZipTool::realToolExtractsPackage()
{
    const QString content = m_folder->filePath("content");
    QVERIFY(QDir().mkpath(content + "/bin"));
    QVERIFY(writeFile(content + "/Arenox.exe", "program"));
    QVERIFY(writeFile(content + "/bin/data file.txt", "data"));
    const QString package = m_folder->filePath("Arenox.zip");
    // The package holds a file in a subfolder and a name with a space, so extraction must keep the
    // folder structure and the spaced name.
    QVERIFY(zipFolder(content, package));
    const QString target = m_folder->filePath("Arenox Install");

    QCOMPARE(SevenZipTool::run(SevenZipTool::program(m_folder->path()),
                               SevenZipTool::extractArguments(package, target)),
             0);

    QCOMPARE(readFile(target + "/Arenox.exe"), QByteArray("program"));
    QCOMPARE(readFile(target + "/bin/data file.txt"), QByteArray("data"));
}

void tst_SevenZipTool::realToolKeepsExistingFiles()
{
    const QString content = m_folder->filePath("content");
    QVERIFY(QDir().mkpath(content));
    QVERIFY(writeFile(content + "/username-config", "from package"));
    QVERIFY(writeFile(content + "/new.txt", "new"));
    const QString package = m_folder->filePath("Arenox.zip");
    QVERIFY(zipFolder(content, package));
    const QString target = m_folder->filePath("install");
    QVERIFY(QDir().mkpath(target));
    // The user already has a file at the same path as one in the package; after extraction it must
    // still hold its own content while the package's other file is added.
    QVERIFY(writeFile(target + "/username-config", "kept"));

    QCOMPARE(SevenZipTool::run(SevenZipTool::program(m_folder->path()),
                               SevenZipTool::extractArguments(package, target)),
             0);

    QCOMPARE(readFile(target + "/username-config"), QByteArray("kept"));
    QCOMPARE(readFile(target + "/new.txt"), QByteArray("new"));
}

void tst_SevenZipTool::realToolFailsOnDamagedPackage()
{
    const QString package = m_folder->filePath("damaged.zip");
    // A file named like a zip whose content is no valid archive; the tool must report failure
    // rather than 0.
    QVERIFY(writeFile(package, "PK\x03\x04 this is no archive"));

    QVERIFY(SevenZipTool::run(SevenZipTool::program(m_folder->path()),
                              SevenZipTool::extractArguments(package, m_folder->filePath("out"))) !=
            0);
}

void tst_SevenZipTool::unpackedSizeSumsTheEntries()
{
    const QString content = m_folder->filePath("content");
    // Sizes 1000, 70000 and 0 add up to the expected 71000, so the empty entry must count as zero
    // without breaking the sum.
    QVERIFY(writeFile(content + "/Arenox.exe", QByteArray(1000, 'a')));
    QVERIFY(writeFile(content + "/bin/data file.txt", QByteArray(70000, 'b')));
    QVERIFY(writeFile(content + "/bin/empty", QByteArray()));
    // The path is passed as it is: a "*" in it names only itself.
    const QString package = m_folder->filePath("Arenox*.zip");
    QVERIFY(zipFolder(content, package));

    QCOMPARE(unpackedSize(SevenZipTool::program(m_folder->path()), package), qint64(71000));
}

void tst_SevenZipTool::unpackedSizeOfDamagedPackageIsUnknown()
{
    const QString package = m_folder->filePath("damaged.zip");
    QVERIFY(writeFile(package, "PK\x03\x04 this is no archive"));

    // list fails on the damaged file, so the helper gives -1 rather than a size of 0.
    QCOMPARE(unpackedSize(SevenZipTool::program(m_folder->path()), package), qint64(-1));
}

void tst_SevenZipTool::crashingToolGivesNonZero()
{
    const QString fake = m_folder->filePath("7z.exe");
    // The shell sends SIGSEGV to itself, so the process ends by a signal with no exit code, and
    // run is expected to give -1 for that.
    QVERIFY(writeScript(fake, "kill -SEGV $$\n"));

    QCOMPARE(
        SevenZipTool::run(fake, SevenZipTool::extractArguments("p.zip", m_folder->filePath("out"))),
        -1);
}

void tst_SevenZipTool::missingToolGivesNonZero_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("missing file") << "/nonexistent/7z.exe";
    // An empty program stands for no tool found at all; starting it must fail like a missing file
    // and also give -1.
    QTest::newRow("no tool found") << QString();
}

void tst_SevenZipTool::missingToolGivesNonZero()
{
    QFETCH(QString, program);
    QCOMPARE(SevenZipTool::run(program,
                               SevenZipTool::extractArguments("p.zip", m_folder->filePath("out"))),
             -1);
}

void tst_SevenZipTool::wildcardInPackagePathNamesOnlyItself()
{
    const QString content = m_folder->filePath("content");
    QVERIFY(QDir().mkpath(content));
    QVERIFY(writeFile(content + "/other.txt", "another app's"));
    // Only Other.zip exists, so the sole way "*.zip" could open anything is by wildcard matching.
    QVERIFY(zipFolder(content, m_folder->filePath("Other.zip")));
    const QString target = m_folder->filePath("out");

    QVERIFY(SevenZipTool::run(
                SevenZipTool::program(m_folder->path()),
                SevenZipTool::extractArguments(m_folder->filePath("*.zip"), target)) != 0);

    // Besides the non-zero result, nothing from Other.zip may appear in the target.
    QVERIFY(!QFile::exists(target + "/other.txt"));
}

// A Halvyn killed while it unpacks must not leave the tool writing into a folder that the next
// start's recovery is putting back.
void tst_SevenZipTool::toolDiesWithTheProcessThatRunsIt()
{
    const QString fake = m_folder->filePath("slow7z");
    const QString pidFile = m_folder->filePath("pid");
    // The script writes its own pid, then exec replaces the shell with sleep under that same pid,
    // so the pid read back is the very process that must end.
    QVERIFY(writeScript(fake, QString("echo $$ > '%1'\nexec sleep 60\n").arg(pidFile).toUtf8()));
    QProcess driver;
    // SEVENZIP_DRIVER names a helper program that gets the fake tool's path; the test expects the
    // tool's life to be bound to the driver's.
    driver.start(SEVENZIP_DRIVER, {fake});
    QVERIFY(driver.waitForStarted());
    // Polls until the script has written the pid, since the driver starts it on its own schedule.
    QTRY_VERIFY(!readFile(pidFile).trimmed().isEmpty());
    const qint64 toolPid = readFile(pidFile).trimmed().toLongLong();
    QVERIFY(!processIsGone(toolPid));

    // On Unix QProcess::kill sends SIGKILL, so the driver gets no chance to clean up, and the tool
    // must still end.
    driver.kill();
    QVERIFY(driver.waitForFinished());

    // Polls, because the tool ends only some time after the driver dies.
    QTRY_VERIFY(processIsGone(toolPid));
}

QTEST_GUILESS_MAIN(tst_SevenZipTool)
#include "tst_sevenziptool.moc"
