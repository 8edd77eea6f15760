#include "applicationfolder.h"
#include "faulthttpserver.h"
#include "filesizelimit.h"
#include "packagefixture.h"
#include "testfiles.h"
#include "updateresult.h"
#include "zorvaversionmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// Generous for loaded machines; the checks wait only as long as needed.
constexpr int driverTimeoutMs = 60000;

// Shared by the message handler and the checks; init and each startManager clear it, so it holds
// only the messages of the last start.
QStringList capturedLog;

// Collects every message text, whatever its type or source.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedLog.append(message);
}

// The versions the version-list reply shows for appName, one per listed entry.
QStringList listedVersions(ZorvaVersionManager &manager, const QString &appName)
{
    const QJsonDocument reply = QJsonDocument::fromJson(manager.versionListReply(6, "v").toUtf8());
    QStringList versions;
    for (const QJsonValue &value : reply.object().value("versionList").toArray()) {
        const QJsonObject entry = value.toObject();
        if (entry.value("appName").toString() == appName) {
            // Status and version joined by a colon, so an installed 2.0 reads "1:2.0".
            versions.append(QString::number(entry.value("status").toInt()) + ":" +
                            entry.value("appVersion").toString());
        }
    }
    return versions;
}

// Every path under folder whose name starts with prefix, at any depth.
QStringList pathsNamed(const QString &folder, const QString &prefix)
{
    // Folders and hidden entries count as well as files; a prefix such as the package file name
    // also matches a partial download named after it.
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().startsWith(prefix)) {
            found.append(it.filePath());
        }
    }
    return found;
}

} // namespace

// Halvyn killed at each step of an update: the next start finds the app at its previous or
// its new version, runnable and listed as such, with nothing of the cut-off update left.
class tst_InterruptedUpdate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void killedUpdateIsRecovered_data();
    void killedUpdateIsRecovered();
    void killedDownloadResumesAtNextRun();
    void journalNamingOtherFoldersIsRefused_data();
    void journalNamingOtherFoldersIsRefused();
    void failedRecoveryIsKeptAndRetried();
    void unrecordableUpdateIsRefused();

private:
    // Inside the temporary root, so the root can also hold files and folders outside the
    // application folder.
    QString appFolder() const { return m_root->path() + "/app"; }
    void installVersion1();
    // Runs the driver until it is killed at killAt; gives whether it was.
    bool runKilledUpdate(const QString &killAt, bool stallDownload);
    std::unique_ptr<ZorvaVersionManager> startManager();

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<FaultHttpServer> m_server;
    // MD5 of the package built in init, handed to every update so it can check the download.
    QString m_digest;
};

void tst_InterruptedUpdate::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // The application folder is created here; the driver and the managers only ever get its path.
    QVERIFY(QDir().mkpath(appFolder()));
    m_server = std::make_unique<FaultHttpServer>();
    QVERIFY(m_server->listen());
    const QString package = m_root->path() + "/Tessil.zip";
    // Large enough to arrive in several pieces, so that a kill can land mid-download.
    QVERIFY(writePackage(
        package, {PackageEntry{"Tessil.exe", versionScript("2.0"), PackageEntry::File, 0755},
                  PackageEntry{"data/noise.bin", noise(512 * 1024), PackageEntry::File, 0644}}));
    m_digest = md5Hex(package);
    // Cleared so nothing logged during an earlier row is counted.
    capturedLog.clear();
}

void tst_InterruptedUpdate::cleanup()
{
    // The server goes first; the application folder setting is cleared before the folders holding
    // it are deleted.
    m_server.reset();
    setApplicationFolderForTests(QString());
    m_root.reset();
}

void tst_InterruptedUpdate::installVersion1()
{
    const QString folder = appFolder() + "/Tessil";
    QVERIFY(writeInstalledApp(appFolder(), "Tessil", "1.0", folder));
    // This file exists only in 1.0, so checking it tells whether the old version survived whole.
    QVERIFY(writeFile(folder + "/only-in-1.0.txt", "1.0", QFile::ReadOwner | QFile::WriteOwner));
}

bool tst_InterruptedUpdate::runKilledUpdate(const QString &killAt, bool stallDownload)
{
    const QString package = m_root->path() + "/Tessil.zip";
    if (stallDownload) {
        // The server stalls after half the body, so a kill at the download step lands while the
        // download is in progress.
        const QByteArray body = readFile(package);
        m_server->serve("/Tessil.zip", body, FaultHttpServer::Framing::ContentLength,
                        FaultHttpServer::Pacing::StallAt, body.size() / 2);
    } else {
        // Otherwise the package is served whole.
        m_server->serveFile("/Tessil.zip", package);
    }
    QProcess driver;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the driver's environment gets the step name; this process and drivers started without
    // it run to the end.
    environment.insert("HALVYN_TEST_KILL_AT", killAt);
    driver.setProcessEnvironment(environment);
    // The driver's error output shows in the test's own output.
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Arguments: application folder, app name, new version, digest and package address.
    driver.start(INTERRUPTED_UPDATE_DRIVER,
                 {appFolder(), "Tessil", "2.0", m_digest, m_server->url("/Tessil.zip")});
    // The server answers on this thread, so the event loop spins while the driver runs.
    const bool ended =
        QTest::qWaitFor([&] { return driver.state() == QProcess::NotRunning; }, driverTimeoutMs);
    // A driver still running at the timeout is killed here and reported as not killed at its step.
    if (!ended) {
        driver.kill();
        driver.waitForFinished();
        return false;
    }
    // Only a crash exit counts, since a driver that exits normally never reached its kill point.
    return driver.exitStatus() == QProcess::CrashExit;
}

void tst_InterruptedUpdate::killedDownloadResumesAtNextRun()
{
    installVersion1();
    const QString package = m_root->path() + "/Tessil.zip";
    // The server gives an ETag and honours ranges, both of which a resumed download needs.
    m_server->serveFile("/Tessil.zip", package);
    m_server->setValidators("/Tessil.zip", "\"tessil-2.0\"");
    m_server->setRangeSupport("/Tessil.zip", true);
    // The first request stalls part-way and holds the driver there until it is killed.
    m_server->addFaults("/Tessil.zip", {FaultHttpServer::Fault{FaultHttpServer::Fault::StallAt,
                                                               QFileInfo(package).size() / 2}});
    // The driver is killed at the named step after the stall, leaving the start of the package on
    // disk.
    QVERIFY(runKilledUpdate("resumable download", false));
    // Where the partial download is kept between runs; it must be gone by the end.
    const QString partial = appFolder() + "/Tessil.zip.partial";

    // The same request again: the next run keeps the start of the package and asks for the rest.
    QProcess driver;
    // No kill step this time: without setProcessEnvironment the driver inherits this process's
    // environment, which never held it.
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(INTERRUPTED_UPDATE_DRIVER,
                 {appFolder(), "Tessil", "2.0", m_digest, m_server->url("/Tessil.zip")});
    QVERIFY(
        QTest::qWaitFor([&] { return driver.state() == QProcess::NotRunning; }, driverTimeoutMs));

    QCOMPARE(driver.exitCode(), int(UpdateResult::Installed));
    // Two requests in all: the stalled one and the resumed one.
    QCOMPARE(m_server->requestCount(), 2);
    const QByteArray range = FaultHttpServer::headerValue(m_server->requestHeads().last(), "Range");
    // The last request asks for a range that does not start at 0, so the kept start of the package
    // was used.
    QVERIFY2(range.startsWith("bytes=") && range != "bytes=0-", range.constData());
    // If-Range repeats the first response's ETag, which tells the server to send the whole package
    // instead if it has changed.
    QCOMPARE(FaultHttpServer::headerValue(m_server->requestHeads().last(), "If-Range"),
             QByteArray("\"tessil-2.0\""));
    QCOMPARE(runInstalled(appFolder() + "/Tessil/Tessil.exe"), QByteArray("2.0\n"));
    // No partial download, journal or moved-aside folder is left afterwards.
    QVERIFY(!QFileInfo::exists(partial));
    QVERIFY(!QFileInfo::exists(appFolder() + "/UpdateJournal.json"));
    QVERIFY(!QFileInfo::exists(appFolder() + "/TessilOld"));
}

std::unique_ptr<ZorvaVersionManager> tst_InterruptedUpdate::startManager()
{
    setApplicationFolderForTests(appFolder());
    capturedLog.clear();
    // The handler is installed only while the manager is constructed, so only the start's
    // messages, the recovery among them, are captured; the previous handler is then put back.
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    auto manager = std::make_unique<ZorvaVersionManager>();
    qInstallMessageHandler(previous);
    return manager;
}

void tst_InterruptedUpdate::killedUpdateIsRecovered_data()
{
    QTest::addColumn<bool>("hadPrevious");
    QTest::addColumn<QString>("killAt");
    QTest::addColumn<bool>("killAfterUnpacking");
    QTest::addColumn<QString>("expectedVersion"); // empty: not listed, no folder
    // The recovery the start must log, one of the three phrases below.
    QTest::addColumn<QString>("recovery");

    const QString putBack = "put back the previous version";
    const QString keptNew = "kept the new version";
    const QString removed = "removed the unfinished install";
    // Update of version 1.0 to 2.0, from the move aside to the clean-up.
    QTest::newRow("update: folder moved aside")
        << true << "general folder" << false << "1.0" << putBack;
    // The step names are handed to the driver through its environment.
    QTest::newRow("update: package partly downloaded")
        << true << "download" << false << "1.0" << putBack;
    QTest::newRow("update: downloaded, not unpacked")
        << true << "windowsComand" << false << "1.0" << putBack;
    QTest::newRow("update: unpacked, not recorded") << true << "" << true << "1.0" << putBack;
    QTest::newRow("update: complete, store not saved")
        << true << "SaveLocalVersion" << false << "2.0" << keptNew;
    QTest::newRow("update: store saved, previous not removed")
        << true << "DeleteDirectory" << false << "2.0" << keptNew;
    // First install: nothing to put back.
    QTest::newRow("first install: package partly downloaded")
        << false << "download" << false << "" << removed;
    // Without an earlier version, an unfinished install is removed and the app is not listed; a
    // complete one is kept.
    QTest::newRow("first install: unpacked, not recorded") << false << "" << true << "" << removed;
    QTest::newRow("first install: complete, store not saved")
        << false << "SaveLocalVersion" << false << "2.0" << keptNew;
}

void tst_InterruptedUpdate::killedUpdateIsRecovered()
{
    QFETCH(bool, hadPrevious);
    QFETCH(QString, killAt);
    QFETCH(bool, killAfterUnpacking);
    QFETCH(QString, expectedVersion);
    QFETCH(QString, recovery);
    if (hadPrevious) {
        installVersion1();
    }
    if (killAfterUnpacking) {
        // The bundled tool in the application folder is used first: it unpacks and then kills
        // the program that waits for it; a listing passes straight through.
        const QString sevenZip = QStandardPaths::findExecutable("7z");
        QVERIFY(!sevenZip.isEmpty());
        // The script hands anything other than an extract (first argument x) to the real archiver;
        // an extract runs it quietly and then kills its parent, the driver, with SIGKILL.
        QVERIFY(writeFile(appFolder() + "/7z.exe",
                          "#!/bin/sh\n[ \"$1\" = x ] || exec \"" + sevenZip.toUtf8() +
                              "\" \"$@\"\n\"" + sevenZip.toUtf8() +
                              "\" \"$@\" >/dev/null\nkill -9 $PPID\n",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // Only the download row stalls the server; the kill must happen and leave the journal behind
    // for the start to act on.
    QVERIFY(runKilledUpdate(killAt, killAt == "download"));
    QVERIFY(QFileInfo::exists(appFolder() + "/UpdateJournal.json"));

    const std::unique_ptr<ZorvaVersionManager> manager = startManager();

    const QString line = QString("recover interrupted update  \"Tessil\" %1").arg(recovery);
    // Exactly one recovery line with the expected outcome; on failure the whole captured log is
    // printed.
    QVERIFY2(capturedLog.filter(line).size() == 1, qPrintable(capturedLog.join('\n')));
    const QString folder = appFolder() + "/Tessil";
    // An empty expected version means the app is not listed and has no folder at all.
    if (expectedVersion.isEmpty()) {
        QCOMPARE(listedVersions(*manager, "Tessil"), QStringList());
        QVERIFY(!QFileInfo::exists(folder));
    } else {
        QCOMPARE(listedVersions(*manager, "Tessil"), QStringList{"1:" + expectedVersion});
        // The manager reports the app's usual folder, not a moved-aside one.
        QCOMPARE(manager->installPath("Tessil"), folder);
        QCOMPARE(runInstalled(folder + "/Tessil.exe"), expectedVersion.toUtf8() + "\n");
        // One version as a whole, never a mix of both.
        QCOMPARE(QFileInfo::exists(folder + "/only-in-1.0.txt"), expectedVersion == "1.0");
        QCOMPARE(QFileInfo::exists(folder + "/data/noise.bin"), expectedVersion == "2.0");
        // The store on disk names the same version as the list.
        QVERIFY(readFile(appFolder() + "/LocalVersion.json")
                    .contains("\"appVersion\": \"" + expectedVersion.toUtf8() + "\""));
    }
    // No moved-aside folder or package file, nor anything named after them, remains anywhere in
    // the application folder.
    QCOMPARE(pathsNamed(appFolder(), "TessilOld"), QStringList());
    QCOMPARE(pathsNamed(appFolder(), "Tessil.zip"), QStringList());
    QVERIFY(!QFileInfo::exists(appFolder() + "/UpdateJournal.json"));

    // The recovery is done once: the start after it finds nothing to do and the same list.
    const QStringList listed = listedVersions(*manager, "Tessil");
    // This start clears capturedLog again, so the count covers this start alone.
    const std::unique_ptr<ZorvaVersionManager> restarted = startManager();
    QCOMPARE(capturedLog.filter("recover interrupted update").size(), 0);
    QCOMPARE(listedVersions(*restarted, "Tessil"), listed);
}

void tst_InterruptedUpdate::journalNamingOtherFoldersIsRefused_data()
{
    QTest::addColumn<QString>("installFolder");
    QTest::addColumn<QString>("movedAsideFolder");
    QTest::addColumn<QString>("packagePath");

    // @app and @root stand for the application folder and the temporary root; these rows name the
    // application folder itself, its parent, a relative name or a folder outside.
    QTest::newRow("application folder") << "@app"
                                        << ""
                                        << "";
    QTest::newRow("folder holding it") << "@root"
                                       << ""
                                       << "";
    QTest::newRow("relative folder") << "Tessil"
                                     << ""
                                     << "";
    // A valid install folder, but the moved-aside folder lies outside.
    QTest::newRow("moved aside elsewhere") << "@app/Tessil"
                                           << "@root/outside"
                                           << "";
    // The only row with a package path, and so the only one whose entry is marked installed; the
    // path points at the file outside that must be kept.
    QTest::newRow("package elsewhere") << "@app/Tessil"
                                       << ""
                                       << "@root/outside/keep.txt";
    QTest::newRow("folder outside") << "@root/outside"
                                    << ""
                                    << "";
    // Reads as a path inside the application folder, but the link made in the test leads to the
    // temporary root.
    QTest::newRow("through a link that leads outside") << "@app/rootLink/outside"
                                                       << ""
                                                       << "";
}

// The journal is a file in the application folder like any other; one edited by hand, or
// written by something else, must not make a start-up remove or move unrelated folders.
void tst_InterruptedUpdate::journalNamingOtherFoldersIsRefused()
{
    QFETCH(QString, installFolder);
    QFETCH(QString, movedAsideFolder);
    QFETCH(QString, packagePath);
    // Turns @app and @root into real paths; other text, empty included, stays as written.
    const auto resolve = [&](QString path) {
        return path.replace("@app", appFolder()).replace("@root", m_root->path());
    };
    installVersion1();
    const QFile::Permissions readWrite = QFile::ReadOwner | QFile::WriteOwner;
    // A file outside the application folder that must survive the start untouched.
    QVERIFY(writeFile(m_root->path() + "/outside/keep.txt", "keep", readWrite));
    // A link from inside the application folder to the root, for the row that goes through it.
    QVERIFY(QFile::link(m_root->path(), appFolder() + "/rootLink"));
    // installed is true only when a package path is given.
    const QJsonObject entry{{"appName", "Tessil"},
                            {"appVersion", "2.0"},
                            {"installFolder", resolve(installFolder)},
                            {"movedAsideFolder", resolve(movedAsideFolder)},
                            {"packagePath", resolve(packagePath)},
                            {"installed", !packagePath.isEmpty()}};
    QVERIFY(writeFile(appFolder() + "/UpdateJournal.json",
                      QJsonDocument(QJsonObject{{"updates", QJsonArray{entry}}}).toJson(),
                      readWrite));

    const std::unique_ptr<ZorvaVersionManager> manager = startManager();

    // Exactly one refusal line for the app; on failure the captured log is printed.
    QVERIFY2(capturedLog.filter("refused interrupted update  \"Tessil\"").size() == 1,
             qPrintable(capturedLog.join('\n')));
    // The file outside is unchanged, and version 1.0 still runs and is listed.
    QCOMPARE(readFile(m_root->path() + "/outside/keep.txt"), QByteArray("keep"));
    QCOMPARE(runInstalled(appFolder() + "/Tessil/Tessil.exe"), QByteArray("1.0\n"));
    QCOMPARE(listedVersions(*manager, "Tessil"), QStringList{"1:1.0"});
    // The journal file is gone after the refusal.
    QVERIFY(!QFileInfo::exists(appFolder() + "/UpdateJournal.json"));
}

// A recovery step that fails (here: a file stands where the previous version goes back) keeps
// the journal entry; no update touches the folder meanwhile, and the next start tries again.
void tst_InterruptedUpdate::failedRecoveryIsKeptAndRetried()
{
    installVersion1();
    const QString folder = appFolder() + "/Tessil";
    // Sets up the state after a move aside: the old version under its moved-aside name and a plain
    // file where it must go back.
    QVERIFY(QDir().rename(folder, folder + "Old"));
    const QFile::Permissions readWrite = QFile::ReadOwner | QFile::WriteOwner;
    QVERIFY(writeFile(folder, "in the way", readWrite));
    // installed false, so the recovery puts the previous version back, which the file in the way
    // makes fail.
    const QJsonObject entry{{"appName", "Tessil"},
                            {"appVersion", "2.0"},
                            {"installFolder", folder},
                            {"movedAsideFolder", folder + "Old"},
                            {"packagePath", folder + "/Tessil.zip"},
                            {"installed", false}};
    const QByteArray journal = QJsonDocument(QJsonObject{{"updates", QJsonArray{entry}}}).toJson();
    QVERIFY(writeFile(appFolder() + "/UpdateJournal.json", journal, readWrite));

    {
        // This manager lives only in the enclosing block, so it is gone before the next start.
        const std::unique_ptr<ZorvaVersionManager> manager = startManager();
        QVERIFY2(capturedLog.filter("recover interrupted update  \"Tessil\" failed").size() == 1,
                 qPrintable(capturedLog.join('\n')));
        // The journal content is unchanged; comparing parsed documents ignores formatting.
        QCOMPARE(QJsonDocument::fromJson(readFile(appFolder() + "/UpdateJournal.json")),
                 QJsonDocument::fromJson(journal));
        m_server->serveFile("/Tessil.zip", m_root->path() + "/Tessil.zip");
        QSignalSpy finished(manager.get(), &ZorvaVersionManager::ZorvaVersionManagerUpdateFinish);
        // An update of the same app while its entry is pending must end as not installed, without
        // a request to the server.
        manager->updateApps(
            {UpdateItem{"Tessil", "2.0", m_digest, m_server->url("/Tessil.zip"), "u1"}});
        // The finish signal has already come when the call returns, with the result as its third
        // argument.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(2).toInt(), int(UpdateResult::NotInstalled));
        QCOMPARE(m_server->requestCount(), 0);
    }
    // The entry outlives the failed recovery and the refused update, and the old version is intact
    // under its moved-aside name.
    QVERIFY(QFileInfo::exists(appFolder() + "/UpdateJournal.json"));
    QCOMPARE(runInstalled(folder + "Old/Tessil.exe"), QByteArray("1.0\n"));

    // With the blocking file gone, the next start can finish the recovery.
    QVERIFY(QFile::remove(folder));
    const std::unique_ptr<ZorvaVersionManager> restarted = startManager();

    // The retry logs putting back the previous version exactly once.
    QVERIFY2(capturedLog.filter("put back the previous version").size() == 1,
             qPrintable(capturedLog.join('\n')));
    QCOMPARE(runInstalled(folder + "/Tessil.exe"), QByteArray("1.0\n"));
    QCOMPARE(listedVersions(*restarted, "Tessil"), QStringList{"1:1.0"});
    // The moved-aside folder and the journal are gone after the successful retry.
    QCOMPARE(pathsNamed(appFolder(), "TessilOld"), QStringList());
    QVERIFY(!QFileInfo::exists(appFolder() + "/UpdateJournal.json"));
}

// An update that could not be undone after a crash is not started: on a full disk the
// previous version stays where it is, untouched.
void tst_InterruptedUpdate::unrecordableUpdateIsRefused()
{
    installVersion1();
    // The package is served, so a request count of 0 shows that the update stopped before
    // downloading.
    m_server->serveFile("/Tessil.zip", m_root->path() + "/Tessil.zip");
    const std::unique_ptr<ZorvaVersionManager> manager = startManager();
    QSignalSpy finished(manager.get(), &ZorvaVersionManager::ZorvaVersionManagerUpdateFinish);
    // The failed journal write must appear as a debug message naming the journal file.
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^could't write update journal .*UpdateJournal"));
    {
        // The limit is held only around the update call, so the checks after it read files freely;
        // the journal write inside it must fail, as the expected message requires.
        FileSizeLimit limit(16);
        manager->updateApps(
            {UpdateItem{"Tessil", "2.0", m_digest, m_server->url("/Tessil.zip"), "u1"}});
    }

    // One finish signal, result NotInstalled and no request: the update stopped before any
    // download.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(2).toInt(), int(UpdateResult::NotInstalled));
    QCOMPARE(m_server->requestCount(), 0);
    // Version 1.0 is still in place and whole, with no moved-aside folder or journal left.
    QCOMPARE(runInstalled(appFolder() + "/Tessil/Tessil.exe"), QByteArray("1.0\n"));
    QVERIFY(QFileInfo::exists(appFolder() + "/Tessil/only-in-1.0.txt"));
    QCOMPARE(pathsNamed(appFolder(), "TessilOld"), QStringList());
    QVERIFY(!QFileInfo::exists(appFolder() + "/UpdateJournal.json"));
}

QTEST_GUILESS_MAIN(tst_InterruptedUpdate)
#include "tst_interruptedupdate.moc"
