/*
 * Builds the update packages once, then gives each test a fresh application folder that holds a
 * copy of the built Halvyn as version A and the tool under Ostrel. A test starts A, installs a
 * package over the protocol through TestClient from the local FaultHttpServer, and asks for the
 * restart. It then waits on the tool's log and judges the outcome from the folder's files
 * (wholeVersion), the process holding Halvyn's lock file, and a protocol answer. cleanup ends the
 * tool first, then any Halvyn, and waits until none holds the lock.
 */
#include "faulthttpserver.h"
#include "halvynprocess.h"
#include "listeningprocess.h"
#include "packagefixture.h"
#include "testclient.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <signal.h>
#include <unistd.h>

// Halvyn's own update with the real executables, as the front end drives it: version A runs in
// an application folder of its own with its restart tool beside it, the package for version B
// is installed over the protocol and the restart is asked for. Afterwards exactly one whole
// version runs: B when it serves, A when the package or B is bad, and A or B after the tool was
// killed at any step, whichever start comes next.
class tst_SelfUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void updateRunsTheNewVersion();
    void badUpdateBringsBackTheOldVersion_data();
    void badUpdateBringsBackTheOldVersion();
    void killedToolLeavesOneWholeVersion_data();
    void killedToolLeavesOneWholeVersion();

private:
    QString makePackage(const QString &name, const QByteArray &halvynStandIn);
    QProcessEnvironment environment(const QStringList &hooks = {}) const;
    void startOldVersion(const QStringList &hooks = {});
    void installAndRestart(const QString &package);
    QString toolLog() const;
    qint64 lockOwner(const QString &lockPath) const;
    qint64 halvynProcess() const;
    bool isServing();
    void stopRunningHalvyn();
    QString wholeVersion() const;

    QTemporaryDir m_packages;
    FaultHttpServer m_server;
    QMap<QString, QString> m_packageDigests;
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_app;
    QString m_halvynDigest;
    std::unique_ptr<QProcess> m_oldHalvyn;
};

namespace {

// Bounds every wait of these tests. init waits three times as long for the port.
constexpr int timeoutMs = 60000;
constexpr quint16 halvynPort = 39847;
// Written as the login file in init. Every test reads it back after the update to show the user
// stays signed in.
const QByteArray loginState = "login state of the user";

// Hex SHA-256 of a file's content. wholeVersion compares this against the build's digest to
// recognise A's Halvyn.
QString sha256Of(const QString &path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
}

// Signal 0 only tests that the process exists, but a zombie still passes that test. So the state
// letter after the command's closing parenthesis in /proc/<pid>/stat is checked for Z. A processId
// of 0 or less counts as not running, which keeps kill() from reaching a process group.
bool isRunning(qint64 processId)
{
    return processId > 0 && ::kill(pid_t(processId), 0) == 0 &&
           !readFile(QStringLiteral("/proc/%1/stat").arg(processId)).contains(") Z");
}

// Sends SIGTERM, allows 5 s, then sends SIGKILL and allows 5 s more. A process that survives both
// only draws a warning.
void endProcess(qint64 processId)
{
    if (!isRunning(processId))
        return;
    ::kill(pid_t(processId), SIGTERM);
    if (!QTest::qWaitFor([&] { return !isRunning(processId); }, 5000))
        ::kill(pid_t(processId), SIGKILL);
    if (!QTest::qWaitFor([&] { return !isRunning(processId); }, 5000))
        qWarning() << "process did not end" << processId;
}

} // namespace

void tst_SelfUpdate::initTestCase()
{
    QVERIFY(m_server.listen());
    // Digest of the built Halvyn. wholeVersion uses it, and the manifest edit below searches for
    // it.
    m_halvynDigest = sha256Of(HALVYN_BINARY);
    // An empty digest marks a failed build. "exits" and "sleeps" carry a Halvyn script that exits
    // with code 3 or sleeps for 600 s, in place of the real executable.
    m_packageDigests["good"] = makePackage("good", {});
    m_packageDigests["exits"] = makePackage("exits", "#!/bin/sh\nexit 3\n");
    m_packageDigests["sleeps"] = makePackage("sleeps", "#!/bin/sh\nexec sleep 600\n");
    for (const QString &digest : qAsConst(m_packageDigests))
        QVERIFY(!digest.isEmpty());
    // The good package with one digest in its manifest changed.
    QTemporaryDir edit;
    // Only the manifest is extracted, to be edited and put back into a copy of the good package.
    QProcess unzip;
    unzip.start("unzip",
                {"-q", m_packages.filePath("good.zip"), "OstrelManifest.json", "-d", edit.path()});
    QVERIFY(unzip.waitForFinished() && unzip.exitCode() == 0);
    const QString manifest = edit.filePath("OstrelManifest.json");
    QByteArray text = readFile(manifest);
    const QByteArray halvynDigest = m_halvynDigest.toLatin1();
    // The manifest must list the build's Halvyn digest. Writing 64 'a' characters keeps the length
    // of a SHA-256 hex digest while making it match no file.
    QVERIFY(text.contains(halvynDigest));
    QVERIFY(writeFile(manifest, text.replace(halvynDigest, QByteArray(64, 'a'))));
    QVERIFY(QFile::copy(m_packages.filePath("good.zip"), m_packages.filePath("digest.zip")));
    QProcess zip;
    // Zipping from inside the edit folder stores the entry as plain OstrelManifest.json, replacing
    // that entry in the copy and leaving good.zip untouched.
    zip.setWorkingDirectory(edit.path());
    zip.start("zip", {"-q", m_packages.filePath("digest.zip"), "OstrelManifest.json"});
    QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
    // The MD5 is taken of the edited archive, so the download check with appFileMD5 passes and
    // only the manifest's digest is wrong.
    m_packageDigests["digest"] = md5Hex(m_packages.filePath("digest.zip"));
    m_server.serveFile("/digest.zip", m_packages.filePath("digest.zip"));
}

// Made by the project's own script from the build: Halvyn (or a stand-in for it), the tool,
// and the files that tell version B from A.
QString tst_SelfUpdate::makePackage(const QString &name, const QByteArray &halvynStandIn)
{
    // The extra files mark B: version.txt reads "B" and plugins/b.txt exists. wholeVersion tests
    // for both.
    QTemporaryDir extra;
    writeFile(extra.filePath("version.txt"), "B");
    writeFile(extra.filePath("plugins/b.txt"), "plugin of B");
    // The replacement Halvyn gets only owner read and execute permissions.
    if (!halvynStandIn.isEmpty())
        writeFile(extra.filePath("Halvyn"), halvynStandIn, QFile::ReadOwner | QFile::ExeOwner);
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HALVYN_UPDATE_VERSION", "2.0");
    environment.insert("HALVYN_UPDATE_EXTRA", extra.path());
    script.setProcessEnvironment(environment);
    const QString path = m_packages.filePath(name + ".zip");
    script.start(MAKE_UPDATE_PACKAGE, {HALVYN_BUILD_FOLDER, path});
    // Returns an empty string on failure, or when the digest the script prints differs from the
    // archive's own MD5.
    if (!script.waitForFinished(timeoutMs) || script.exitCode() != 0)
        return QString();
    const QString digest = QString::fromLatin1(script.readAllStandardOutput()).trimmed();
    if (digest != md5Hex(path))
        return QString();
    // Each package is served at "/<name>.zip", the path installAndRestart asks for.
    m_server.serveFile("/" + name + ".zip", path);
    return digest;
}

void tst_SelfUpdate::init()
{
    // Halvyn listens once, at its start: the port must be free when A starts.
    QTRY_VERIFY_WITH_TIMEOUT(!HalvynProcess::isPortOpen(), 3 * timeoutMs);
    // Replacing the pointer destroys the previous test's QTemporaryDir, which removes its folder.
    m_folder = std::make_unique<QTemporaryDir>();
    m_app = m_folder->path();
    // A is recognised by this layout: the built Halvyn, version.txt reading "A", and no plugins
    // folder.
    QVERIFY(QFile::copy(HALVYN_BINARY, m_app + "/Halvyn"));
    QVERIFY(QDir().mkpath(m_app + "/Ostrel"));
    QVERIFY(QFile::copy(OSTREL_BINARY, m_app + "/Ostrel/Ostrel.exe"));
    QVERIFY(writeFile(m_app + "/version.txt", "A"));
    QVERIFY(writeFile(m_app + "/configurationpYq0xcMx538", loginState));
}

void tst_SelfUpdate::cleanup()
{
    // Logs are printed only for a failed test, in file name order.
    if (QTest::currentTestFailed()) {
        const QDir logs(m_app + "/GXHub_Logs");
        for (const QString &name : logs.entryList(QDir::Files, QDir::Name))
            qInfo().noquote() << name << "\n" << readFile(logs.filePath(name));
    }
    // The tool goes first, as the owner of the journal lock, so it cannot start a Halvyn after the
    // running one is ended.
    endProcess(lockOwner(m_app + "/OstrelJournal.lock"));
    endProcess(halvynProcess());
    if (m_oldHalvyn)
        endProcess(m_oldHalvyn->processId());
    m_oldHalvyn.reset();
    // The next init must not find a Halvyn of this folder still holding its lock.
    QTRY_VERIFY_WITH_TIMEOUT(!halvynProcess(), timeoutMs);
}

QProcessEnvironment tst_SelfUpdate::environment(const QStringList &hooks) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // With XDG_RUNTIME_DIR pointing at the folder, Halvyn's lock file lands there, where
    // halvynProcess() looks for it.
    environment.insert("XDG_RUNTIME_DIR", m_app);
    environment.insert("OSTREL_TEST_LISTEN_MS", "5000");
    environment.insert("OSTREL_TEST_SETTLE_MS", "500");
    environment.insert("OSTREL_TEST_WAIT_MS", "10000");
    for (const QString &hook : hooks)
        environment.insert(hook.section('=', 0, 0), hook.section('=', 1));
    return environment;
}

void tst_SelfUpdate::startOldVersion(const QStringList &hooks)
{
    m_oldHalvyn = std::make_unique<QProcess>();
    m_oldHalvyn->setProcessEnvironment(environment(hooks));
    m_oldHalvyn->setWorkingDirectory(m_app);
    m_oldHalvyn->start(m_app + "/Halvyn", QStringList());
    QVERIFY(m_oldHalvyn->waitForStarted());
    // Waiting for isServing rather than the port makes sure the listener is this folder's A.
    QTRY_VERIFY_WITH_TIMEOUT(isServing(), timeoutMs);
}

void tst_SelfUpdate::installAndRestart(const QString &package)
{
    TestClient client(halvynPort);
    QVERIFY(client.waitConnected());
    // callbackUUID "self" is the key under which the install result comes back as kind 19.
    const QJsonObject item{{"appName", "HalvynUpdate"},
                           {"appVersion", "2.0"},
                           {"appURL", m_server.url("/" + package + ".zip")},
                           {"appFileMD5", m_packageDigests.value(package)},
                           {"callbackUUID", "self"}};
    client.send({{"classKey", 1}, {"UUID", "install"}, {"updateList", QJsonArray{item}}});
    QTRY_VERIFY_WITH_TIMEOUT(!client.about(19, "self").isEmpty(), timeoutMs);
    // Result 1 is required, and the package must be staged in HalvynUpdate before the restart is
    // asked for.
    QCOMPARE(client.about(19, "self").last().value("result").toInt(), 1);
    QVERIFY(QFileInfo::exists(m_app + "/HalvynUpdate/OstrelManifest.json"));
    // The restart request is kind 3 and must answer retCode 1. The test then waits for A to exit.
    QCOMPARE(client.ask({{"classKey", 3}, {"UUID", "restart"}}, 3, "restart").value("retCode"),
             QJsonValue(1));
    // waitForFinished() fails at once for a process that has already finished.
    QTRY_COMPARE_WITH_TIMEOUT(m_oldHalvyn->state(), QProcess::NotRunning, timeoutMs);
}

QString tst_SelfUpdate::toolLog() const
{
    const QDir logs(m_app + "/GXHub_Logs");
    QString text;
    // Joins every Ostrel-*.txt log in name order, so the texts searched for may sit in any of
    // them.
    for (const QString &name : logs.entryList({"Ostrel-*.txt"}, QDir::Files, QDir::Name))
        text += QString::fromUtf8(readFile(logs.filePath(name)));
    return text;
}

qint64 tst_SelfUpdate::lockOwner(const QString &lockPath) const
{
    QLockFile lock(lockPath);
    qint64 processId = 0;
    QString host, application;
    // Returns 0 when there is no lock, its info cannot be read, or its owner no longer runs, so a
    // stale lock file counts as free.
    if (!lock.getLockInfo(&processId, &host, &application) || !isRunning(processId))
        return 0;
    return processId;
}

qint64 tst_SelfUpdate::halvynProcess() const
{
    // The lock file name ends in the user id, and the file lies in the folder because of
    // XDG_RUNTIME_DIR.
    return lockOwner(QStringLiteral("%1/ZorvaQuellanHubProgram-%2.lock").arg(m_app).arg(getuid()));
}

// A Halvyn of this folder holds its lock and answers on the port.
bool tst_SelfUpdate::isServing()
{
    // Another Halvyn on the port must not be taken for this folder's.
    if (!listensOnPort(halvynProcess(), halvynPort))
        return false;
    TestClient client(halvynPort);
    // A kind 17 request must come back with a versionList.
    return client.waitConnected() &&
           client.ask({{"classKey", 17}, {"UUID", "list"}}, 17, "list").contains("versionList");
}

void tst_SelfUpdate::stopRunningHalvyn()
{
    // Ends whichever Halvyn holds this folder's lock and fails the test if it survives.
    const qint64 processId = halvynProcess();
    endProcess(processId);
    QVERIFY(!isRunning(processId));
}

// "A" or "B" when the folder holds that version whole and nothing of the update's bookkeeping;
// "A, B staged" when A is whole and the package of B still waits for the next restart request.
QString tst_SelfUpdate::wholeVersion() const
{
    // Bookkeeping files are checked first, so a folder that holds them is never reported as a
    // whole version.
    for (const char *leftover : {"OstrelKept", "OstrelJournal.json"})
        if (QFileInfo::exists(m_app + "/" + leftover))
            return QString("leftover ") + leftover;
    const bool staged = QFileInfo::exists(m_app + "/HalvynUpdate");
    const QByteArray version = readFile(m_app + "/version.txt");
    const bool hasPlugin = QFileInfo::exists(m_app + "/plugins");
    // For example, version.txt reading "A", no plugins folder, the build's Halvyn and a remaining
    // HalvynUpdate folder give "A, B staged".
    if (version == "A" && !hasPlugin && sha256Of(m_app + "/Halvyn") == m_halvynDigest)
        return staged ? "A, B staged" : "A";
    if (version == "B" && readFile(m_app + "/plugins/b.txt") == "plugin of B")
        return staged ? "leftover HalvynUpdate" : "B";
    // For example, version.txt reading "B" without B's plugin file gives "mixed B".
    return "mixed " + QString::fromUtf8(version) + (hasPlugin ? " with plugins" : "");
}

void tst_SelfUpdate::updateRunsTheNewVersion()
{
    startOldVersion();
    // Compared at the end, so that B must be a new process rather than A still answering.
    const qint64 oldProcess = halvynProcess();
    installAndRestart("good");
    // Read once A has exited. After the update the store must be unchanged, byte for byte.
    const QByteArray store = readFile(m_app + "/LocalVersion.json");
    QVERIFY(store.contains("HalvynUpdate"));
    QTRY_VERIFY_WITH_TIMEOUT(toolLog().contains("step 5: self-update done"), timeoutMs);
    QCOMPARE(wholeVersion(), QString("B"));
    QVERIFY(isServing());
    QVERIFY(halvynProcess() != oldProcess);
    QCOMPARE(readFile(m_app + "/LocalVersion.json"), store);
    QCOMPARE(readFile(m_app + "/configurationpYq0xcMx538"), loginState);
    const QString log = toolLog();
    // Each of these tool steps must have been logged.
    for (const char *step :
         {"step 1: Halvyn has exited", "step 2: update package verified", "replaced  \"Halvyn\"",
          "step 3: files replaced", "step 4: new Halvyn listens", "step 5: self-update done"})
        QVERIFY2(log.contains(step), qPrintable(step));
    QVERIFY(log.contains("] waiting for Halvyn to exit"));
}

void tst_SelfUpdate::badUpdateBringsBackTheOldVersion_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("logged");
    // Each bad package is paired with the text the tool must log for it.
    QTest::newRow("wrong digest") << "digest"
                                  << "update file digest mismatch";
    QTest::newRow("B exits at once") << "exits"
                                     << "Halvyn exited";
    QTest::newRow("B never listens") << "sleeps"
                                     << "Halvyn not listening after ms";
}

void tst_SelfUpdate::badUpdateBringsBackTheOldVersion()
{
    QFETCH(QString, package);
    QFETCH(QString, logged);
    startOldVersion();
    installAndRestart(package);
    const QByteArray store = readFile(m_app + "/LocalVersion.json");
    // The test waits until the tool reports A listening again before checking the folder.
    QTRY_VERIFY_WITH_TIMEOUT(toolLog().contains("old Halvyn listens"), timeoutMs);
    QVERIFY2(toolLog().contains(logged), qPrintable(toolLog()));
    QCOMPARE(wholeVersion(), QString("A"));
    QVERIFY(isServing());
    QCOMPARE(readFile(m_app + "/LocalVersion.json"), store);
    QCOMPARE(readFile(m_app + "/configurationpYq0xcMx538"), loginState);
}

void tst_SelfUpdate::killedToolLeavesOneWholeVersion_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("hook");
    QTest::addColumn<bool>("halvynLeftRunning");
    QTest::addColumn<bool>("nextStartIsTool");
    QTest::addColumn<QString>("expected");
    const struct
    {
        const char *name;
        const char *package;
        const char *hook;
        bool halvynLeftRunning;
        const char *afterHalvynStart;
        const char *afterToolStart;
    } cases[] = {
        {"after waiting", "good", "OSTREL_TEST_STOP_AFTER_STEP=1", false, "A, B staged", "B"},
        {"after verifying", "good", "OSTREL_TEST_STOP_AFTER_STEP=2", false, "A, B staged", "B"},
        {"after one file", "good", "OSTREL_TEST_STOP_AFTER_FILES=1", false, "A", "A"},
        {"after two files", "good", "OSTREL_TEST_STOP_AFTER_FILES=2", false, "A", "A"},
        {"after replacing", "good", "OSTREL_TEST_STOP_AFTER_STEP=3", false, "A", "A"},
        {"after starting B", "good", "OSTREL_TEST_STOP_AFTER_STEP=4", true, "A", "A"},
        {"after confirming B", "good", "OSTREL_TEST_STOP_AFTER_STEP=5", true, "B", "B"},
        {"while undoing", "exits", "OSTREL_TEST_STOP_AFTER_RESTORED=2", false, "A", "A"},
    };
    // Each case becomes two rows that differ only in what starts next.
    for (const auto &row : cases) {
        QTest::addRow("%s, then Halvyn", row.name)
            << row.package << row.hook << row.halvynLeftRunning << false << row.afterHalvynStart;
        QTest::addRow("%s, then the tool", row.name)
            << row.package << row.hook << row.halvynLeftRunning << true << row.afterToolStart;
    }
}

void tst_SelfUpdate::killedToolLeavesOneWholeVersion()
{
    QFETCH(QString, package);
    QFETCH(QString, hook);
    QFETCH(bool, halvynLeftRunning);
    QFETCH(bool, nextStartIsTool);
    QFETCH(QString, expected);
    startOldVersion({hook});
    installAndRestart(package);
    // The hook's log line comes first. The journal lock is then released once the tool is gone.
    QTRY_VERIFY_WITH_TIMEOUT(toolLog().contains("test hook: stopping"), timeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!lockOwner(m_app + "/OstrelJournal.lock"), timeoutMs);
    // The Halvyn the tool started keeps running (B, or A when B found the tool gone and undid
    // the update itself); the user ends it before the next start.
    if (halvynLeftRunning) {
        QTRY_VERIFY_WITH_TIMEOUT(isServing(), timeoutMs);
        stopRunningHalvyn();
    }
    // Nothing of this folder may run before the next start, or that start would not be what is
    // judged.
    QVERIFY(!halvynProcess());
    QProcess next;
    next.setProcessEnvironment(environment());
    next.setWorkingDirectory(m_app);
    if (nextStartIsTool) {
        // The tool is run with its argument until it exits, and then a Halvyn must be serving.
        next.start(m_app + "/Ostrel/Ostrel.exe", {"GryphixHubUpdate"});
        QVERIFY(next.waitForFinished(timeoutMs));
    } else {
        next.start(m_app + "/Halvyn", QStringList());
        QVERIFY(next.waitForStarted());
    }
    QTRY_VERIFY_WITH_TIMEOUT(isServing(), timeoutMs);
    QCOMPARE(wholeVersion(), expected);
    QCOMPARE(readFile(m_app + "/configurationpYq0xcMx538"), loginState);
    // Only the Halvyn started here is ended here. One started by the tool is left for cleanup.
    if (!nextStartIsTool) {
        endProcess(next.processId());
        next.waitForFinished();
    }
}

QTEST_GUILESS_MAIN(tst_SelfUpdate)
#include "tst_selfupdate.moc"
