/*
 * Runs whole updates through ZorvaVersionManager inside a temporary root that holds an application
 * folder, a packages folder and an outside folder no package may touch. Each test builds zip
 * packages from PackageEntry lists, serves them from a FaultHttpServer, starts the manager (whose
 * finish reports and final errors land in m_outcomes), calls updateApps and then compares
 * outcomes, files, the store file LocalVersion.json and the requests the server saw. Failure cases
 * compare treeSnapshot of the root before and after, so a failed or refused update must leave
 * every file as it was. init shortens the first retry delay and points the manager at the
 * temporary application folder; cleanup destroys the manager before the server and folder and
 * restores the defaults.
 */
#include "applicationfolder.h"
#include "faulthttpserver.h"
#include "packagefixture.h"
#include "testfiles.h"
#include "transferpolicy.h"
#include "zorvaversionmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using Framing = FaultHttpServer::Framing;
using Pacing = FaultHttpServer::Pacing;

namespace {

// Generous for loaded machines; the checks wait only as long as needed.
constexpr int outcomeTimeoutMs = 60000;

// Files the tests lay out themselves are the owner's alone.
const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

// The app's executable as a package carries it: a script that prints its version.
PackageEntry executable(const QString &appName, const QString &version, int unixMode = 0755)
{
    // Packaged as <app>.exe, the name the install looks for; unixMode goes into the entry's Unix
    // attributes, and -1 leaves them out (see executableGetsRunBit).
    return PackageEntry{appName + ".exe", versionScript(version), PackageEntry::File, unixMode};
}

PackageEntry file(const QString &name, const QByteArray &content)
{
    return PackageEntry{name, content, PackageEntry::File, 0644};
}

PackageEntry link(const QString &name, const QString &target)
{
    // A symbolic link entry whose content is its target path; absolute targets are written with
    // the ROOT marker and filled in by the test.
    return PackageEntry{name, target.toUtf8(), PackageEntry::Link, 0777};
}

// A loopback port that nothing listens on.
quint16 closedPort()
{
    // Binding port 0 gets a free port; the probe closes it when it is destroyed on return, so a
    // connection there is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The final report of one item: a finish report, or an error other than 3.
struct Outcome
{
    // Name and callback id of the item the report was for.
    QString appName;
    QString uuid;
    // The finish code, or the error number when isError is set.
    int code;
    // Set for a ZorvaVersionManagerUpdateError report rather than a finish.
    bool isError;

    bool operator==(const Outcome &other) const
    {
        return appName == other.appName && uuid == other.uuid && code == other.code &&
               isError == other.isError;
    }
};

// The Outcome a finish report with this code produces.
Outcome finished(const QString &appName, const QString &uuid, int code)
{
    return Outcome{appName, uuid, code, false};
}

} // namespace

// Text form used in failure messages and by QTest when it prints Outcomes.
QByteArray describe(const Outcome &outcome)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(outcome.appName, outcome.uuid, QString::number(outcome.code),
             outcome.isError ? "error" : "finish")
        .toUtf8();
}

namespace QTest {
// Lets QCOMPARE print both Outcomes on a mismatch; QTest frees the string qstrdup allocates.
template <>
char *toString(const Outcome &outcome)
{
    return qstrdup(describe(outcome).constData());
}
} // namespace QTest

class tst_UpdatePipeline : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void installsFreshApp();
    void updateReplacesPreviousVersion();
    void selfUpdateNeedsNoExecutable();
    void arenoxGetsFreshIdentity();
    void packageWithoutLengthStillInstalls();
    void failureKeepsPreviousVersion_data();
    void failureKeepsPreviousVersion();
    void failedFreshInstallLeavesNothing();
    void fileInPlaceOfFolderGivesError2();
    void twelveItemsAllEndWithResult();
    void sameAppTwiceRunsOneAfterTheOther();
    void nameWithDotInstallsIntoBaseFolder();
    void invalidNamesAreRefused_data();
    void invalidNamesAreRefused();
    void ownNamesOfAppsStayAllowed_data();
    void ownNamesOfAppsStayAllowed();
    void folderOfAnotherAppIsRefused_data();
    void folderOfAnotherAppIsRefused();
    void packageLargerThanTheDiskIsRefused();
    void storedFolderHoldingHalvynIsRefused_data();
    void storedFolderHoldingHalvynIsRefused();
    void hostileArchiveStaysInside_data();
    void hostileArchiveStaysInside();
    void linkLeadingOutsideFailsInstall_data();
    void linkLeadingOutsideFailsInstall();
    void executableGetsRunBit_data();
    void executableGetsRunBit();
    void leftoverOldFolderIsKept_data();
    void leftoverOldFolderIsKept();
    void storedFolderOfOtherNameComesBack_data();
    void storedFolderOfOtherNameComesBack();
    void reusedCallbackUUIDFindsItsOwnTask();
    void sharedCallbackUUIDAtOnceFindsEachTask();
    void shutdownPutsPreviousVersionBack();

private:
    QString root() const { return m_root->path(); }
    QString appFolder() const { return m_root->path() + "/app"; }
    QString storeText() const
    {
        // The store file's raw text, so a comparison catches any change in it at all.
        return QString::fromUtf8(readFile(appFolder() + "/LocalVersion.json"));
    }
    // Writes the package under the root folder and serves it at "/" + fileName; gives its
    // digest.
    QString servePackage(const QString &fileName, const QVector<PackageEntry> &entries,
                         Framing framing = Framing::ContentLength, Pacing pacing = Pacing::AtOnce);
    // Version 1.0 of the app in "<app>/" + folder, listed in the store file.
    void installVersion1(const QString &appName, const QString &folder = QString());
    void startManager();
    bool waitForOutcomes(int count);
    void expectLog(const QString &line);
    UpdateItem item(const QString &appName, const QString &version, const QString &digest,
                    const QString &uuid, const QString &path = QString()) const;

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<FaultHttpServer> m_server;
    std::unique_ptr<ZorvaVersionManager> m_manager;
    QVector<Outcome> m_outcomes;
    // Error 3 reports, kept apart because they can come while a transfer goes on to succeed
    // (packageWithoutLengthStillInstalls).
    QVector<Outcome> m_lengthErrors;
};

void tst_UpdatePipeline::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir().mkpath(appFolder()));
    QVERIFY(QDir().mkpath(root() + "/packages"));
    // Something outside the application folder that no package may reach.
    QVERIFY(writeFile(root() + "/outside/secret.txt", "secret", ownerOnly));
    QVERIFY(writeFile(appFolder() + "/sentinel.txt", "sentinel", ownerOnly));
    // The manager installs under this temporary folder; cleanup sets it back to empty.
    setApplicationFolderForTests(appFolder());
    m_server = std::make_unique<FaultHttpServer>();
    QVERIFY(m_server->listen());
    // Failures that are retried end after the same number of attempts, only sooner.
    TransferLimits limits;
    limits.firstRetryDelayMs = 10;
    setTransferLimitsForTests(limits);
    // Outcomes from an earlier test row must not count toward this one.
    m_outcomes.clear();
    m_lengthErrors.clear();
}

void tst_UpdatePipeline::cleanup()
{
    m_manager.reset();
    m_server.reset();
    setTransferLimitsForTests();
    setApplicationFolderForTests(QString());
    m_root.reset();
}

QString tst_UpdatePipeline::servePackage(const QString &fileName,
                                         const QVector<PackageEntry> &entries, Framing framing,
                                         Pacing pacing)
{
    // On a write failure the empty digest is returned and nothing is served.
    const QString path = root() + "/packages/" + fileName;
    if (!writePackage(path, entries)) {
        return QString();
    }
    m_server->serveFile("/" + fileName, path, framing, pacing);
    return md5Hex(path);
}

void tst_UpdatePipeline::installVersion1(const QString &appName, const QString &folder)
{
    // folder names a subfolder of the application folder; empty means one named after the app.
    const QString installFolder = appFolder() + "/" + (folder.isEmpty() ? appName : folder);
    QVERIFY(writeInstalledApp(appFolder(), appName, "1.0", installFolder));
    // Files only 1.0 has show whether the old folder was replaced as a whole or kept untouched.
    QVERIFY(writeFile(installFolder + "/only-in-1.0.txt", "1.0", ownerOnly));
    QVERIFY(writeFile(installFolder + "/config/username-config", "old-id", ownerOnly));
}

void tst_UpdatePipeline::startManager()
{
    // A fresh manager per test, with its signals connected before any update starts.
    m_manager = std::make_unique<ZorvaVersionManager>();
    connect(m_manager.get(), &ZorvaVersionManager::ZorvaVersionManagerUpdateFinish, this,
            [this](const QString &appName, const QString &uuid, int code) {
                m_outcomes.append(Outcome{appName, uuid, code, false});
            });
    // Error 3 goes to m_lengthErrors and is not counted as an outcome; every other error is final
    // and is counted.
    connect(
        m_manager.get(), &ZorvaVersionManager::ZorvaVersionManagerUpdateError, this,
        [this](const QString &appName, const QString &uuid, int error) {
            (error == 3 ? m_lengthErrors : m_outcomes).append(Outcome{appName, uuid, error, true});
        });
}

bool tst_UpdatePipeline::waitForOutcomes(int count)
{
    // Waits for at least count outcomes, then fails if there are more, so a duplicate report for
    // an item is caught.
    return QTest::qWaitFor([&] { return m_outcomes.size() >= count; }, outcomeTimeoutMs) &&
           m_outcomes.size() == count;
}

void tst_UpdatePipeline::expectLog(const QString &line)
{
    // Matched exactly; once ignored, the line must be logged before the test ends or QTest fails
    // the test.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
}

UpdateItem tst_UpdatePipeline::item(const QString &appName, const QString &version,
                                    const QString &digest, const QString &uuid,
                                    const QString &path) const
{
    // Without a path the URL is /<app>.zip on the test server.
    const QString url = m_server->url(path.isEmpty() ? "/" + appName + ".zip" : path);
    return UpdateItem{appName, version, digest, url, uuid};
}

void tst_UpdatePipeline::installsFreshApp()
{
    const QString digest =
        servePackage("Tessil.zip", {executable("Tessil", "2.0"), file("data/readme.txt", "hello")});
    startManager();
    const QString folder = appFolder() + "/Tessil";
    // Each of these lines must be logged during the install, from choosing the folder to the
    // success message.
    expectLog(QString("general folder  \"%1\"").arg(folder));
    expectLog("zip name:  \"Tessil.zip\"");
    expectLog("OnUpdateFinish \"u1\"");
    expectLog(QString("check package :  \"%1/Tessil.zip\"").arg(folder));
    expectLog(QString("windowsComand  \"%1/Tessil.zip\"").arg(folder));
    expectLog("update sucessful");

    m_manager->updateApps({item("Tessil", "2.0", digest, "u1")});

    QVERIFY(waitForOutcomes(1));
    // Finish code 1 means installed.
    QCOMPARE(m_outcomes.first(), finished("Tessil", "u1", 1));
    QCOMPARE(runInstalled(folder + "/Tessil.exe"), QByteArray("2.0\n"));
    QCOMPARE(readFile(folder + "/data/readme.txt"), QByteArray("hello"));
    // The downloaded package is removed from the install folder and no aside folder is left.
    QVERIFY(!QFileInfo::exists(folder + "/Tessil.zip"));
    QVERIFY(!QFileInfo::exists(appFolder() + "/TessilOld"));
    QCOMPARE(m_manager->versionList().size(), 1);
    QCOMPARE(m_manager->installPath("Tessil"), folder);
    QVERIFY(storeText().contains(QString("\"appInstallPath\": \"%1\"").arg(folder)));
    QVERIFY(storeText().contains("\"appVersion\": \"2.0\""));
}

void tst_UpdatePipeline::updateReplacesPreviousVersion()
{
    installVersion1("Tessil");
    const QString digest = servePackage("Tessil.zip", {executable("Tessil", "2.0")});
    startManager();
    const QString folder = appFolder() + "/Tessil";
    // The 1.0 folder, moved aside as TessilOld, is deleted once the new version is in place.
    expectLog(QString("DeleteDirectory :  \"%1Old\"").arg(folder));

    m_manager->updateApps({item("Tessil", "2.0", digest, "u1")});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), finished("Tessil", "u1", 1));
    QCOMPARE(runInstalled(folder + "/Tessil.exe"), QByteArray("2.0\n"));
    // The previous version went as a whole; nothing of it mixes with the new one.
    QVERIFY(!QFileInfo::exists(folder + "/only-in-1.0.txt"));
    QVERIFY(!QFileInfo::exists(folder + "Old"));
    QCOMPARE(m_manager->versionList().first().appVersion, QString("2.0"));
    QVERIFY(storeText().contains("\"appVersion\": \"2.0\""));
}

void tst_UpdatePipeline::selfUpdateNeedsNoExecutable()
{
    // The package has no HalvynUpdate.exe, yet it installs, while the "executable missing" row of
    // failureKeepsPreviousVersion fails for Tessil.
    const QString digest =
        servePackage("HalvynUpdate.zip", {file("Halvyn", "new"), file("Ostrel/readme", "r")});
    startManager();

    m_manager->updateApps({item("HalvynUpdate", "3.1", digest, "self")});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), finished("HalvynUpdate", "self", 1));
    QCOMPARE(readFile(appFolder() + "/HalvynUpdate/Halvyn"), QByteArray("new"));
    QCOMPARE(m_manager->versionList().first().appName, QString("HalvynUpdate"));
    QCOMPARE(m_manager->versionList().first().appInstallPath, appFolder() + "/HalvynUpdate");
    QVERIFY(storeText().contains("\"appVersion\": \"3.1\""));
}

void tst_UpdatePipeline::arenoxGetsFreshIdentity()
{
    const QString digest = servePackage("GryphixArenox.zip",
                                        {executable("GryphixArenox", "2.0"),
                                         file("settings/username-config", "id-from-the-package")});
    startManager();
    const QString identityFile = appFolder() + "/GryphixArenox/settings/username-config";
    // 32 lower-case hex digits: the form of the identity written in place of the one the package
    // carried.
    const QRegularExpression freshId("^[0-9a-f]{32}$");

    m_manager->updateApps({item("GryphixArenox", "2.0", digest, "a1")});
    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), finished("GryphixArenox", "a1", 1));
    const QString firstId = QString::fromUtf8(readFile(identityFile));
    QVERIFY2(freshId.match(firstId).hasMatch(), qPrintable(firstId));

    // Installed again, the app gets another identity.
    m_outcomes.clear();
    // The same package installed again under a new id must overwrite the identity once more.
    m_manager->updateApps({item("GryphixArenox", "2.0", digest, "a2")});
    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), finished("GryphixArenox", "a2", 1));
    const QString secondId = QString::fromUtf8(readFile(identityFile));
    QVERIFY2(freshId.match(secondId).hasMatch(), qPrintable(secondId));
    QVERIFY(secondId != firstId);
}

void tst_UpdatePipeline::packageWithoutLengthStillInstalls()
{
    // Chunked and trickled, so the package length is not known in advance.
    m_server->setTrickle(1024, 1);
    const QString digest =
        servePackage("Tessil.zip", {executable("Tessil", "2.0"), file("data.bin", noise(8192))},
                     Framing::Chunked, Pacing::Trickle);
    startManager();

    m_manager->updateApps({item("Tessil", "2.0", digest, "u1")});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), finished("Tessil", "u1", 1));
    // The unknown length is reported as error 3 while the transfer goes on, and the finish still
    // says installed.
    QVERIFY(!m_lengthErrors.isEmpty());
    QCOMPARE(m_lengthErrors.first(), (Outcome{"Tessil", "u1", 3, true}));
    QCOMPARE(runInstalled(appFolder() + "/Tessil/Tessil.exe"), QByteArray("2.0\n"));
}

void tst_UpdatePipeline::failureKeepsPreviousVersion_data()
{
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QVector<PackageEntry>>("entries");
    QTest::addColumn<QString>("digest"); // "right", "upper" or the text to send
    QTest::addColumn<QString>("source"); // "served", "garbage", "missing", "500", "refused"
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("logLine");

    // Each row fails at a different stage, from download to unpacking to the checks after it;
    // every one must leave 1.0 exactly as it was.
    const QVector<PackageEntry> good{executable("Tessil", "2.0")};
    QTest::newRow("MD5 mismatch") << "Tessil" << good << "0123456789abcdef0123456789abcdef"
                                  << "served" << 3 << "^MD5 error  \"0123456789abcdef";
    // An upper-case digest of the right file still fails with 3, so the digest text must match the
    // lower-case hex exactly.
    QTest::newRow("upper-case MD5 of the right package") << "Tessil" << good << "upper"
                                                         << "served" << 3 << "^MD5 error ";
    QTest::newRow("no MD5") << "Tessil" << good << ""
                            << "served" << 0 << "^no package digest for ";
    // Nothing is served at the path, so the server answers 404.
    QTest::newRow("not found") << "Tessil" << good << "right"
                               << "missing" << int(QNetworkReply::ContentNotFoundError)
                               << "^DeleteDirectory : ";
    QTest::newRow("server error") << "Tessil" << good << "right"
                                  << "500" << int(QNetworkReply::InternalServerError) << "";
    // Qt's number for a refused connection is 1, which would read as installed.
    QTest::newRow("connection refused") << "Tessil" << good << "right"
                                        << "refused" << 0 << "";
    // The digest matches the served bytes, so the failure comes from unpacking.
    QTest::newRow("not a zip archive") << "Tessil" << good << "right"
                                       << "garbage" << 3 << "^7z failed ";
    QTest::newRow("executable missing")
        << "Tessil" << QVector<PackageEntry>{file("readme.txt", "no exe")} << "right"
        << "served" << 0 << "^can't find the exe: ";
    // An Arenox package without its identity file fails after unpacking.
    QTest::newRow("Arenox without identity file")
        << "GryphixArenox" << QVector<PackageEntry>{executable("GryphixArenox", "2.0")} << "right"
        << "served" << 3 << "^no config file in ";
}

void tst_UpdatePipeline::failureKeepsPreviousVersion()
{
    QFETCH(QString, appName);
    QFETCH(QVector<PackageEntry>, entries);
    QFETCH(QString, digest);
    QFETCH(QString, source);
    QFETCH(int, expected);
    QFETCH(QString, logLine);

    installVersion1(appName);
    const QString packagePath = root() + "/packages/" + appName + ".zip";
    // The package is always built, so "right" and "upper" have a file to hash even in rows where
    // it is not served.
    QVERIFY(writePackage(packagePath, entries));
    if (source == "garbage") {
        // Overwritten with plain text: the digest of this text matches what is served, but
        // unpacking fails.
        QVERIFY(writeFile(packagePath, "this is not a zip archive", ownerOnly));
    }
    if (source == "served" || source == "garbage") {
        m_server->serveFile("/" + appName + ".zip", packagePath);
    } else if (source == "500") {
        m_server->serveStatus("/" + appName + ".zip", 500);
    }
    if (digest == "right") {
        digest = md5Hex(packagePath);
    } else if (digest == "upper") {
        digest = md5Hex(packagePath).toUpper();
    }
    startManager();
    UpdateItem update = item(appName, "2.0", digest, "u1");
    if (source == "refused") {
        // Pointed at a port nothing listens on, so the connection is refused.
        update.appURL = QString("http://127.0.0.1:%1/%2.zip").arg(closedPort()).arg(appName);
    }
    // Taken after the manager starts, so any file it writes at start-up is part of the baseline.
    const QMap<QString, QString> before = treeSnapshot(root());
    const QString storeBefore = storeText();
    if (!logLine.isEmpty()) {
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(logLine));
    }

    m_manager->updateApps({update});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), finished(appName, "u1", expected));
    // The previous version is back in place, whole, and still the one listed.
    QCOMPARE(treeSnapshot(root()), before);
    QCOMPARE(storeText(), storeBefore);
    QCOMPARE(m_manager->versionList().first().appVersion, QString("1.0"));
    QCOMPARE(m_manager->installPath(appName), appFolder() + "/" + appName);
    QCOMPARE(runInstalled(appFolder() + "/" + appName + "/" + appName + ".exe"),
             QByteArray("1.0\n"));
}

void tst_UpdatePipeline::failedFreshInstallLeavesNothing()
{
    startManager();
    const QMap<QString, QString> before = treeSnapshot(root());

    // Nothing is served, so the download gets 404 and no folder may be left for the app.
    m_manager->updateApps({item("Tessil", "2.0", "0123456789abcdef0123456789abcdef", "u1")});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(),
             finished("Tessil", "u1", int(QNetworkReply::ContentNotFoundError)));
    QCOMPARE(treeSnapshot(root()), before);
    QVERIFY(m_manager->versionList().isEmpty());
}

void tst_UpdatePipeline::fileInPlaceOfFolderGivesError2()
{
    // A plain file sits where the app's folder would go.
    QVERIFY(writeFile(appFolder() + "/Tessil", "a file, not a folder", ownerOnly));
    const QString digest = servePackage("Tessil.zip", {executable("Tessil", "2.0")});
    startManager();
    const QMap<QString, QString> before = treeSnapshot(root());

    m_manager->updateApps({item("Tessil", "2.0", digest, "u1")});

    // Compared right after updateApps returns, without waiting: error 2 is reported before the
    // call returns, and no connection is made.
    QCOMPARE(m_outcomes, (QVector<Outcome>{Outcome{"Tessil", "u1", 2, true}}));
    QCOMPARE(treeSnapshot(root()), before);
    QCOMPARE(m_server->connectionCount(), 0);
}

void tst_UpdatePipeline::twelveItemsAllEndWithResult()
{
    QVector<UpdateItem> items;
    for (int i = 1; i <= 12; ++i) {
        // Two-digit names, App01 to App12, so the first nine all start with "App0" for the check
        // below.
        const QString name = QString("App%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString path = root() + "/packages/" + name + ".zip";
        QVERIFY(writePackage(path, {executable(name, "1.0"), file("pad", QByteArray(4096, 'x'))}));
        // The first nine stall mid-package and hold their workers.
        if (i <= 9) {
            // These stall at 100 and hold their connections open, so their workers stay busy.
            m_server->serve("/" + name + ".zip", readFile(path), Framing::ContentLength,
                            Pacing::StallAt, 100);
        } else {
            m_server->serveFile("/" + name + ".zip", path);
        }
        items.append(item(name, "1.0", md5Hex(path), "u" + name));
    }
    // Cut connections end their transfers here, rather than being resumed.
    TransferLimits noRetries = transferLimits();
    // Leaves the other limits as they are and only turns retries off.
    noRetries.retryCount = 0;
    setTransferLimitsForTests(noRetries);
    startManager();

    m_manager->updateApps(items);

    // Ten started at once; two found no free worker and wait, untouched.
    for (int i = 1; i <= 10; ++i) {
        // App01 to App10 have folders as soon as updateApps returns, since each started item makes
        // its folder first.
        QVERIFY2(QFileInfo(appFolder() + QString("/App%1").arg(i, 2, 10, QLatin1Char('0'))).isDir(),
                 qPrintable(QString::number(i)));
    }
    QVERIFY(!QFileInfo::exists(appFolder() + "/App11"));
    QVERIFY(!QFileInfo::exists(appFolder() + "/App12"));

    // Each finish frees a worker for the next waiting item, in order.
    QVERIFY(waitForOutcomes(3));
    // App10 finishes first and its worker takes App11, which in turn passes it to App12; the nine
    // stalled items still hold theirs.
    QCOMPARE(m_outcomes,
             (QVector<Outcome>{finished("App10", "uApp10", 1), finished("App11", "uApp11", 1),
                               finished("App12", "uApp12", 1)}));
    // Polls until only the nine stalled connections remain open.
    QTRY_COMPARE(m_server->openConnectionCount(), 9);

    // With no retries allowed, cutting the nine connections ends each stalled transfer with a
    // finish report.
    m_server->closeAllConnections();
    QVERIFY(waitForOutcomes(12));
    for (const Outcome &outcome : m_outcomes.mid(3)) {
        // Each of the nine ends with a finish that is neither 0 nor 1, and leaves no folder
        // behind.
        QVERIFY2(outcome.appName.startsWith("App0") && outcome.code != 0 && outcome.code != 1 &&
                     !outcome.isError,
                 describe(outcome).constData());
        QVERIFY(!QFileInfo::exists(appFolder() + "/" + outcome.appName));
    }
    // Only App10, App11 and App12 are listed.
    QCOMPARE(m_manager->versionList().size(), 3);
}

void tst_UpdatePipeline::sameAppTwiceRunsOneAfterTheOther()
{
    installVersion1("Tessil");
    // Two versions at distinct paths, so the order of the requests shows which ran first.
    const QString digest2 = servePackage("Tessil-2.zip", {executable("Tessil", "2.0")});
    const QString digest3 = servePackage("Tessil-3.zip", {executable("Tessil", "3.0")});
    startManager();

    m_manager->updateApps({item("Tessil", "2.0", digest2, "u2", "/Tessil-2.zip"),
                           item("Tessil", "3.0", digest3, "u3", "/Tessil-3.zip")});

    QVERIFY(waitForOutcomes(2));
    QCOMPARE(m_outcomes,
             (QVector<Outcome>{finished("Tessil", "u2", 1), finished("Tessil", "u3", 1)}));
    // The second waited for the first, so they never shared a folder or package.
    QCOMPARE(m_server->requestedPaths(), (QStringList{"/Tessil-2.zip", "/Tessil-3.zip"}));
    QCOMPARE(runInstalled(appFolder() + "/Tessil/Tessil.exe"), QByteArray("3.0\n"));
    QCOMPARE(m_manager->versionList().first().appVersion, QString("3.0"));
    // Only one folder remains: no aside folder or second copy.
    QCOMPARE(QDir(appFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"Tessil"});
}

void tst_UpdatePipeline::nameWithDotInstallsIntoBaseFolder()
{
    const QString digest = servePackage("Tool.Beta.zip", {executable("Tool.Beta", "0.9")});
    startManager();
    // Tool.Beta goes into the folder Tool but keeps Tool.Beta.exe as its executable.
    expectLog(QString("general folder  \"%1/Tool\"").arg(appFolder()));
    expectLog("zip name:  \"Tool.Beta.zip\"");

    m_manager->updateApps({item("Tool.Beta", "0.9", digest, "t1")});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), finished("Tool.Beta", "t1", 1));
    QCOMPARE(runInstalled(appFolder() + "/Tool/Tool.Beta.exe"), QByteArray("0.9\n"));
    // The install path recorded for the app is the base folder.
    QCOMPARE(m_manager->installPath("Tool.Beta"), appFolder() + "/Tool");
}

void tst_UpdatePipeline::invalidNamesAreRefused_data()
{
    QTest::addColumn<QString>("appName");

    // An empty name is refused.
    QTest::newRow("empty") << "";
    QTest::newRow("slash") << "Tools/Tessil";
    QTest::newRow("backslash") << "Tools\\Tessil";
    QTest::newRow("parent folder") << "..";
    QTest::newRow("this folder") << ".";
    QTest::newRow("leads up") << "../Tessil";
    QTest::newRow("absolute") << "/tmp/Tessil";
    // The folder is the name up to its last dot: these would name the application folder
    // itself or the one above it.
    QTest::newRow("only an extension") << ".hidden";
    // Cut at the last dot, ".hidden" gives an empty folder name, "..x" gives "." and "..." gives
    // "..".
    QTest::newRow("dot before extension") << "..x";
    QTest::newRow("three dots") << "...";
    // Names that already carry ".zip", at the end or inside, are refused.
    QTest::newRow("already a package name") << "Tessil.zip";
    QTest::newRow("package name inside") << "Tessil.zip.old";
    // The unpacking tool would read these as patterns and pick other files.
    QTest::newRow("asterisk") << "*";
    QTest::newRow("asterisk inside") << "Tess*l";
    QTest::newRow("question mark") << "Tess?l";
    // Control characters are refused, whether C0, DEL or C1.
    QTest::newRow("line feed") << "Tes\nsil";
    QTest::newRow("tab") << "Tes\tsil";
    QTest::newRow("escape") << QString("Tes") + QChar(0x1b) + "sil";
    QTest::newRow("delete") << QString("Tes") + QChar(0x7f) + "sil";
    QTest::newRow("C1 control") << QString("Tes") + QChar(0x85) + "sil";
    // Halvyn's own files and folders beside it, in any case.
    QTest::newRow("log folder") << "GXHub_Logs";
    QTest::newRow("log folder in other case") << "gxhub_LOGS";
    QTest::newRow("log folder before a dot") << "GXHub_Logs.Beta";
    QTest::newRow("store") << "LocalVersion.json";
    QTest::newRow("journal") << "UpdateJournal.json";
    QTest::newRow("login state") << "configurationpYq0xcMx538";
    QTest::newRow("autostart marker") << "autostart";
    QTest::newRow("console token") << "Console-Token";
    QTest::newRow("bundled 7-Zip") << "7z.exe";
    // The running program's own file name is refused as an app name.
    QTest::newRow("Halvyn's executable")
        << QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

void tst_UpdatePipeline::ownNamesOfAppsStayAllowed_data()
{
    QTest::addColumn<QString>("appName");

    // Names of these helper apps may still be installed as apps.
    QTest::newRow("restart tool") << "Ostrel";
    QTest::newRow("self-update package") << "HalvynUpdate";
}

void tst_UpdatePipeline::ownNamesOfAppsStayAllowed()
{
    QFETCH(QString, appName);

    const QString digest = servePackage(appName + ".zip", {executable(appName, "2.0")});
    startManager();
    m_manager->updateApps({item(appName, "2.0", digest, "u")});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), finished(appName, "u", 1));
    QCOMPARE(runInstalled(appFolder() + "/" + appName + "/" + appName + ".exe"),
             QByteArray("2.0\n"));
}

void tst_UpdatePipeline::folderOfAnotherAppIsRefused_data()
{
    QTest::addColumn<QString>("otherFolder"); // of the app "Quell", in the application folder

    QTest::newRow("the folder itself") << "Quell";
    // Here Quell's install folder lies deeper inside the folder Quell that Quell.Beta would take.
    QTest::newRow("a folder inside it") << "Quell/Editions/Quell";
}

// "Quell.Beta" installs into the folder "Quell": moving that aside would take another app, and
// its user's saves, with it.
void tst_UpdatePipeline::folderOfAnotherAppIsRefused()
{
    QFETCH(QString, otherFolder);

    const QString folder = appFolder() + "/" + otherFolder;
    QVERIFY(writeFile(folder + "/Quell.exe", versionScript("1.0"),
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(writeFile(folder + "/saves/slot1.sav", "progress", ownerOnly));
    // The store lists Quell at that folder, so the manager can tell the folder belongs to another
    // app.
    const QJsonObject entry{
        {"appName", "Quell"}, {"appVersion", "1.0"}, {"appInstallPath", folder}};
    QVERIFY(writeFile(appFolder() + "/LocalVersion.json",
                      QJsonDocument(QJsonObject{{"versionList", QJsonArray{entry}}}).toJson(),
                      ownerOnly));
    const QString digest = servePackage("Quell.Beta.zip", {executable("Quell.Beta", "2.0")});
    startManager();
    const QMap<QString, QString> before = treeSnapshot(root());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^refused install folder of another app "));

    m_manager->updateApps({item("Quell.Beta", "2.0", digest, "beta")});

    // Refused with finish 0 during updateApps, before any request.
    QCOMPARE(m_outcomes, QVector<Outcome>{finished("Quell.Beta", "beta", 0)});
    QCOMPARE(m_server->requestCount(), 0);
    QCOMPARE(treeSnapshot(root()), before);
    // Nothing is recorded for Quell.Beta.
    QCOMPARE(m_manager->installPath("Quell.Beta"), QString());
}

// The entries say they unpack to more than the disk holds, as those of a zip bomb do: the
// package is refused before anything is unpacked.
void tst_UpdatePipeline::packageLargerThanTheDiskIsRefused()
{
    installVersion1("Tessil");
    // Just under the largest 32-bit size, the unpacked size each data entry will claim.
    const quint32 claimed = 0xfffffff0u;
    const qint64 available = QStorageInfo(appFolder()).bytesAvailable();
    QVERIFY(available > 0);
    QVector<PackageEntry> entries{executable("Tessil", "2.0")};
    // One more entry than available / claimed, so the claimed total exceeds the free space: with
    // 10 GiB free, 10737418240 / 4294967280 is 2 and the loop adds three entries claiming about
    // 12.9 GB.
    for (qint64 i = 0; i <= available / claimed; ++i) {
        entries.append(file(QString("data/part%1.bin").arg(i), "x"));
    }
    const QString package = root() + "/packages/Tessil.zip";
    QVERIFY(writePackage(package, entries));
    // Sets the size each entry claims to claimed, though each holds a single byte.
    QVERIFY(claimUnpackedSize(package, claimed));
    m_server->serveFile("/Tessil.zip", package);
    startManager();
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^package does not fit on the disk .* unpacked size "
                                            "[0-9]+ free space [0-9]+$"));

    m_manager->updateApps({item("Tessil", "2.0", md5Hex(package), "u")});

    QVERIFY(waitForOutcomes(1));
    // Refused with 3 before anything is unpacked; 1.0 and its own file stay.
    QCOMPARE(m_outcomes.first(), finished("Tessil", "u", 3));
    QCOMPARE(runInstalled(appFolder() + "/Tessil/Tessil.exe"), QByteArray("1.0\n"));
    QVERIFY(QFileInfo::exists(appFolder() + "/Tessil/only-in-1.0.txt"));
    QVERIFY(storeText().contains("\"appVersion\": \"1.0\""));
}

void tst_UpdatePipeline::invalidNamesAreRefused()
{
    QFETCH(QString, appName);

    const QString digest = servePackage("Tessil.zip", {executable("Tessil", "2.0")});
    startManager();
    const QMap<QString, QString> before = treeSnapshot(root());
    // Either message is accepted, depending on whether the name itself or the folder it gives is
    // refused.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^refused (app name|install folder) "));

    // The bad item points at the served package, so a refusal that reached the network would show
    // as a second request.
    m_manager->updateApps({item(appName, "2.0", digest, "bad", "/Tessil.zip"),
                           item("Tessil", "2.0", digest, "good")});

    // Refused at once, before anything else happens.
    QCOMPARE(m_outcomes, QVector<Outcome>{finished(appName, "bad", 0)});
    QVERIFY(waitForOutcomes(2));
    QCOMPARE(m_outcomes.last(), finished("Tessil", "good", 1));
    // Only the good item reached the server.
    QCOMPARE(m_server->requestCount(), 1);
    // The good install's folder and the store it updated are left out; everything else must be as
    // before.
    QMap<QString, QString> after = treeSnapshot(root(), "app/Tessil");
    after.remove("app/LocalVersion.json");
    QCOMPARE(after, before);
}

void tst_UpdatePipeline::storedFolderHoldingHalvynIsRefused_data()
{
    QTest::addColumn<QString>("folder"); // relative to the root, above the application folder

    QTest::newRow("the application folder") << "app";
    // An empty folder names the root itself, the folder holding app.
    QTest::newRow("the folder above it") << "";
    QTest::newRow("a folder beside it") << "elsewhere/Tessil";
}

// Moving such a folder aside would take Halvyn, its store and its logs with it; one outside
// the application folder is no folder Halvyn made, and a cut-off update there could not be
// recovered.
void tst_UpdatePipeline::storedFolderHoldingHalvynIsRefused()
{
    QFETCH(QString, folder);

    // cleanPath drops the trailing slash of the empty row, so the store records the root exactly.
    const QString installFolder = QDir::cleanPath(root() + "/" + folder);
    QVERIFY(writeFile(installFolder + "/Tessil.exe", versionScript("1.0"),
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QJsonObject entry{
        {"appName", "Tessil"}, {"appVersion", "1.0"}, {"appInstallPath", installFolder}};
    QVERIFY(writeFile(appFolder() + "/LocalVersion.json",
                      QJsonDocument(QJsonObject{{"versionList", QJsonArray{entry}}}).toJson(),
                      ownerOnly));
    const QString digest = servePackage("Tessil.zip", {executable("Tessil", "2.0")});
    startManager();
    // The manager reports the stored path as it stands; it is refused only when an update would
    // use it.
    QCOMPARE(m_manager->installPath("Tessil"), installFolder);
    const QMap<QString, QString> before = treeSnapshot(root());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^refused install folder "));

    m_manager->updateApps({item("Tessil", "2.0", digest, "u1")});

    QCOMPARE(m_outcomes, QVector<Outcome>{finished("Tessil", "u1", 0)});
    QCOMPARE(treeSnapshot(root()), before);
    // Refused before any connection is made.
    QCOMPARE(m_server->connectionCount(), 0);
}

void tst_UpdatePipeline::hostileArchiveStaysInside_data()
{
    QTest::addColumn<QVector<PackageEntry>>("entries");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("landsAt"); // inside the install folder, when installed

    const PackageEntry exe = executable("Tessil", "2.0");
    // Entries leading up are unpacked inside the install folder, which still installs:
    // "../escaped.txt" lands as escaped.txt.
    QTest::newRow("entry leading up")
        << QVector<PackageEntry>{exe, file("../escaped.txt", "x")} << 1 << "escaped.txt";
    QTest::newRow("entry leading two up")
        << QVector<PackageEntry>{exe, file("../../sentinel.txt", "x")} << 1 << "sentinel.txt";
    // ROOT is filled in with the real root; the entry lands under the install folder with its
    // leading slash dropped.
    QTest::newRow("absolute entry")
        << QVector<PackageEntry>{exe, file("/ROOT/outside/secret.txt", "overwritten")} << 1
        << "ROOT/outside/secret.txt";
    // A lone absolute link still installs with 1, while writing a file through one fails with 3.
    QTest::newRow("absolute link")
        << QVector<PackageEntry>{exe, link("secret", "/ROOT/outside")} << 1 << "";
    QTest::newRow("absolute link written through")
        << QVector<PackageEntry>{exe, link("out", "/ROOT/outside"),
                                 file("out/secret.txt", "overwritten")}
        << 3 << "";
    // Relative links leading out fail the install, at one level or at several.
    QTest::newRow("relative link leading out")
        << QVector<PackageEntry>{exe, link("up", "../../outside")} << 3 << "";
    QTest::newRow("deep relative link leading out")
        << QVector<PackageEntry>{exe, link("a/b/up", "../../../../outside/secret.txt")} << 3 << "";
    QTest::newRow("relative link written through")
        << QVector<PackageEntry>{exe, link("up", ".."), file("up/sentinel.txt", "overwritten")} << 3
        << "";
}

void tst_UpdatePipeline::hostileArchiveStaysInside()
{
    QFETCH(QVector<PackageEntry>, entries);
    QFETCH(int, expected);
    QFETCH(QString, landsAt);

    // Absolute names point at the real folder outside.
    for (PackageEntry &entry : entries) {
        // Both entry names and link targets get the real root.
        entry.name.replace("/ROOT", root());
        entry.content.replace("/ROOT", root().toUtf8());
    }
    // landsAt uses the root without its leading slash, since the absolute entry lands under the
    // install folder.
    landsAt.replace("ROOT", root().mid(1));
    const QString digest = servePackage("Tessil.zip", entries);
    startManager();
    const QMap<QString, QString> before = treeSnapshot(root());

    m_manager->updateApps({item("Tessil", "2.0", digest, "h1")});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), finished("Tessil", "h1", expected));
    // Nothing outside the install folder was created or changed.
    QMap<QString, QString> after = treeSnapshot(root(), "app/Tessil");
    after.remove("app/LocalVersion.json");
    QCOMPARE(after, before);
    // The install folder exists only when the install succeeded.
    QCOMPARE(QFileInfo::exists(appFolder() + "/Tessil"), expected == 1);
    if (!landsAt.isEmpty()) {
        QVERIFY2(QFileInfo::exists(appFolder() + "/Tessil/" + landsAt), qPrintable(landsAt));
    }
}

void tst_UpdatePipeline::linkLeadingOutsideFailsInstall_data()
{
    QTest::addColumn<QString>("linkTarget");
    QTest::addColumn<int>("expected");

    // ROOT is filled in with the real root; every target leading outside fails, whether anything
    // is there or not.
    QTest::newRow("absolute, outside") << "ROOT/outside" << 3;
    QTest::newRow("relative, outside") << "../../outside/secret.txt" << 3;
    QTest::newRow("relative, nowhere outside") << "../../nothing-here" << 3;
    // self links to ".", so from the install folder self/../../outside climbs to the root and into
    // outside.
    QTest::newRow("through a link to the folder itself") << "self/../../outside" << 3;
    QTest::newRow("inside") << "Tessil.exe" << 1;
    // A target inside that does not exist yet is kept.
    QTest::newRow("inside, nothing there yet") << "cache/later.bin" << 1;
}

// A 7-Zip tool other than the one measured (an older build, say) may create links that lead
// out of the folder; the install must not keep them.
void tst_UpdatePipeline::linkLeadingOutsideFailsInstall()
{
    QFETCH(QString, linkTarget);
    QFETCH(int, expected);

    linkTarget.replace("ROOT", root());
    installVersion1("Tessil");
    // The real 7z is needed for listing. Any other command writes Tessil.exe into the -o folder
    // along with a link self to "." and a link data to the row's target, whatever the package
    // holds; the script sits as the application folder's 7z.exe.
    const QString sevenZip = QStandardPaths::findExecutable("7z");
    QVERIFY(!sevenZip.isEmpty());
    // It lists packages as the real one does.
    QVERIFY(writeFile(appFolder() + "/7z.exe",
                      "#!/bin/sh\n[ \"$1\" = l ] && exec \"" + sevenZip.toUtf8() +
                          "\" \"$@\"\n"
                          "for a; do case \"$a\" in -o*) out=\"${a#-o}\" ;; esac; done\n"
                          "printf '#!/bin/sh\\necho 2.0\\n' > \"$out/Tessil.exe\"\n"
                          "chmod +x \"$out/Tessil.exe\"\n"
                          "ln -s . \"$out/self\"\n"
                          "ln -s '" +
                          linkTarget.toUtf8() + "' \"$out/data\"\n",
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString digest = servePackage("Tessil.zip", {executable("Tessil", "2.0")});
    startManager();
    const QMap<QString, QString> before = treeSnapshot(root());
    // Only failing rows log the link message.
    if (expected == 3) {
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression("^link leads outside the install folder "));
    }

    m_manager->updateApps({item("Tessil", "2.0", digest, "l1")});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), finished("Tessil", "l1", expected));
    if (expected == 3) {
        // On failure 1.0 is back exactly.
        QCOMPARE(treeSnapshot(root()), before);
    } else {
        QCOMPARE(runInstalled(appFolder() + "/Tessil/Tessil.exe"), QByteArray("2.0\n"));
        // An inside link is kept as a link.
        QVERIFY(QFileInfo(appFolder() + "/Tessil/data").isSymLink());
    }
}

void tst_UpdatePipeline::executableGetsRunBit_data()
{
    QTest::addColumn<int>("unixMode");

    // -1 leaves the Unix attributes out, as archives made on Windows do.
    QTest::newRow("no Unix attributes (made on Windows)") << -1;
    QTest::newRow("not executable") << 0644;
    QTest::newRow("executable") << 0755;
    QTest::newRow("owner only") << 0700;
}

void tst_UpdatePipeline::executableGetsRunBit()
{
    QFETCH(int, unixMode);

    const QString digest = servePackage(
        "Tessil.zip",
        {executable("Tessil", "2.0", unixMode),
         PackageEntry{"notes.txt", "notes", PackageEntry::File, unixMode < 0 ? -1 : 0644}});
    startManager();

    m_manager->updateApps({item("Tessil", "2.0", digest, "r1")});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), finished("Tessil", "r1", 1));
    const QString exe = appFolder() + "/Tessil/Tessil.exe";
    QCOMPARE(runInstalled(exe), QByteArray("2.0\n"));
    const QFile::Permissions permissions = QFile::permissions(exe);
    // The executable can be run by its owner whatever mode the package gave it.
    QVERIFY(permissions & QFile::ExeOwner);
    // Only those who may read it may run it.
    QCOMPARE(bool(permissions & QFile::ExeOther), bool(permissions & QFile::ReadOther));
    // Other files are left as they came.
    QVERIFY(!(QFile::permissions(appFolder() + "/Tessil/notes.txt") & QFile::ExeOwner));
}

void tst_UpdatePipeline::leftoverOldFolderIsKept_data()
{
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("update succeeds") << true;
    QTest::newRow("update fails") << false;
}

// A folder left by an update that a crash cut short may hold the only working copy; it is
// neither overwritten nor removed.
void tst_UpdatePipeline::leftoverOldFolderIsKept()
{
    QFETCH(bool, succeeds);

    installVersion1("Tessil");
    // A TessilOld folder already there, as an update cut off midway leaves one.
    QVERIFY(writeFile(appFolder() + "/TessilOld/left-over.txt", "earlier", ownerOnly));
    const QString digest = servePackage("Tessil.zip", {executable("Tessil", "2.0")});
    startManager();
    const QMap<QString, QString> before = treeSnapshot(root());

    m_manager->updateApps(
        {item("Tessil", "2.0", succeeds ? digest : QString(32, QLatin1Char('0')), "o1")});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), finished("Tessil", "o1", succeeds ? 1 : 3));
    QCOMPARE(readFile(appFolder() + "/TessilOld/left-over.txt"), QByteArray("earlier"));
    // Nor is a second aside folder made beside it.
    QVERIFY(!QFileInfo::exists(appFolder() + "/TessilOld2"));
    QCOMPARE(runInstalled(appFolder() + "/Tessil/Tessil.exe"),
             succeeds ? QByteArray("2.0\n") : "1.0\n");
    if (!succeeds) {
        QCOMPARE(treeSnapshot(root()), before);
    }
}

void tst_UpdatePipeline::storedFolderOfOtherNameComesBack_data()
{
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("update succeeds") << true;
    QTest::newRow("update fails") << false;
}

// The folder moved aside is named after the app, not after the stored folder; it is still
// the one removed or put back.
void tst_UpdatePipeline::storedFolderOfOtherNameComesBack()
{
    QFETCH(bool, succeeds);

    // 1.0 sits in Apps/Current, not in a folder named after the app.
    installVersion1("Tessil", "Apps/Current");
    const QString digest = servePackage("Tessil.zip", {executable("Tessil", "2.0")});
    startManager();
    const QMap<QString, QString> before = treeSnapshot(root());
    // On success the aside folder Apps/TessilOld is deleted; on failure the half-made Apps/Current
    // is deleted before 1.0 comes back under that name.
    expectLog(QString("DeleteDirectory :  \"%1\"")
                  .arg(appFolder() + (succeeds ? "/Apps/TessilOld" : "/Apps/Current")));

    m_manager->updateApps(
        {item("Tessil", "2.0", succeeds ? digest : QString(32, QLatin1Char('0')), "s1")});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), finished("Tessil", "s1", succeeds ? 1 : 3));
    // Only Current remains in Apps in both cases.
    QCOMPARE(QDir(appFolder() + "/Apps").entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{"Current"});
    QCOMPARE(runInstalled(appFolder() + "/Apps/Current/Tessil.exe"),
             succeeds ? QByteArray("2.0\n") : "1.0\n");
    if (!succeeds) {
        QCOMPARE(treeSnapshot(root()), before);
    }
}

void tst_UpdatePipeline::reusedCallbackUUIDFindsItsOwnTask()
{
    const QString tessil = servePackage("Tessil.zip", {executable("Tessil", "2.0")});
    const QString other = servePackage("Other.zip", {executable("Other", "5.0")});
    startManager();

    // The same callback id used again for a later item: the second finish must name Other and
    // install it.
    m_manager->updateApps({item("Tessil", "2.0", tessil, "same")});
    QVERIFY(waitForOutcomes(1));
    m_manager->updateApps({item("Other", "5.0", other, "same")});
    QVERIFY(waitForOutcomes(2));

    QCOMPARE(m_outcomes.last(), finished("Other", "same", 1));
    QCOMPARE(runInstalled(appFolder() + "/Other/Other.exe"), QByteArray("5.0\n"));
    QCOMPARE(m_manager->installPath("Other"), appFolder() + "/Other");
}

void tst_UpdatePipeline::sharedCallbackUUIDAtOnceFindsEachTask()
{
    // Tessil's package trickles in, so Other's finish report comes first under the same id
    // while Tessil's package is still incomplete on disk.
    m_server->setTrickle(32, 40);
    const QString tessil = servePackage("Tessil.zip", {executable("Tessil", "2.0")},
                                        Framing::ContentLength, Pacing::Trickle);
    const QString other = servePackage("Other.zip", {executable("Other", "5.0")});
    startManager();

    // Both items share "same" and run at once; each finish must still name its own app and install
    // it whole.
    m_manager->updateApps(
        {item("Tessil", "2.0", tessil, "same"), item("Other", "5.0", other, "same")});
    QVERIFY(waitForOutcomes(2));

    QVERIFY(m_outcomes.contains(finished("Tessil", "same", 1)));
    QVERIFY(m_outcomes.contains(finished("Other", "same", 1)));
    QCOMPARE(runInstalled(appFolder() + "/Tessil/Tessil.exe"), QByteArray("2.0\n"));
    QCOMPARE(runInstalled(appFolder() + "/Other/Other.exe"), QByteArray("5.0\n"));
}

void tst_UpdatePipeline::shutdownPutsPreviousVersionBack()
{
    installVersion1("Tessil");
    const QString path = root() + "/packages/Tessil.zip";
    QVERIFY(writePackage(path, {executable("Tessil", "2.0"), file("pad", QByteArray(8192, 'x'))}));
    // Stalls at 100, so the update is still in flight, with TessilOld moved aside, when the
    // manager goes.
    m_server->serve("/Tessil.zip", readFile(path), Framing::ContentLength, Pacing::StallAt, 100);
    startManager();
    const QMap<QString, QString> before = treeSnapshot(root());
    const QString storeBefore = storeText();

    m_manager->updateApps({item("Tessil", "2.0", md5Hex(path), "d1")});
    // Waits until the download holds its connection open.
    QTRY_COMPARE(m_server->openConnectionCount(), 1);
    // 1.0 was moved aside before the download began.
    QVERIFY(QFileInfo::exists(appFolder() + "/TessilOld"));
    expectLog("update cut off  \"Tessil\"");
    // Destroying the manager mid-update must log the cut-off and put 1.0 back.
    m_manager.reset();

    // The tree and the store match the state before the update.
    QCOMPARE(treeSnapshot(root()), before);
    QCOMPARE(storeText(), storeBefore);
}

QTEST_GUILESS_MAIN(tst_UpdatePipeline)
#include "tst_updatepipeline.moc"
