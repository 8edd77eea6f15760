/*
 * Drives the hub manager end to end over its WebSocket channel. Each test gets a fresh temporary
 * root holding an app folder and a packages folder, plus an HTTP server that serves packages at a
 * chosen pace or with faults. The test then starts the hub and a test client and sends it JSON
 * requests. Update requests (classKey 1) are checked for their reply, their classKey 18 progress
 * messages and one classKey 19 result per item. The versionList answered to classKey 17 shows what
 * the hub lists, and tree snapshots show that refused copy, remove and uninstall requests (25, 26,
 * 24) leave the disk untouched. init runs before each test, and cleanup tears everything down in a
 * fixed order.
 */
#include "applicationfolder.h"
#include "faulthttpserver.h"
#include "packagefixture.h"
#include "testclient.h"
#include "testfiles.h"
#include "testport.h"
#include "zorvagxhubmanager.h"
#include "zorvawebsocketserver.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>
#include <memory>

namespace {

// Generous for loaded machines; the checks wait only as long as needed.
constexpr int resultTimeoutMs = 60000;

// The reply a request gets, echoing its classKey and UUID with a retCode; the tests expect 1 in
// most cases and 0 for the refused uninstall.
QJsonObject reply(int classKey, const QString &UUID, int retCode)
{
    return {{"classKey", classKey}, {"UUID", UUID}, {"retCode", retCode}};
}

// The end-of-item message: classKey 19, with the item's callbackUUID carried as UUID and the
// outcome under result (1 for the successful updates here, 203 for a package the server does not
// have).
QJsonObject result(const QString &appName, const QString &UUID, int code)
{
    return {{"classKey", 19}, {"appName", appName}, {"result", code}, {"UUID", UUID}};
}

// One versionList entry as the hub reports it, with status always 1; QJsonObject comparison
// ignores key order, so only the values matter.
QJsonObject listed(const QString &appName, const QString &appVersion)
{
    return {{"appName", appName}, {"status", 1}, {"appVersion", appVersion}};
}

} // namespace

class tst_UpdateHandlers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void updateIsAnsweredAtOnceThenProgressThenResult();
    void firstProgressComesAtOnePercent();
    void everyReportGoesOutOnce();
    void failedUpdateKeepsListedVersion();
    void updateWithoutUUIDStartsNothing();
    void elementsThatAreNotObjectsAreSkipped();
    void duplicateAndRemoveCopies();
    void duplicateFailuresAreSilent_data();
    void duplicateFailuresAreSilent();
    void removeFailuresAreSilent_data();
    void removeFailuresAreSilent();
    void unpackingLeavesOtherRequestsAnswered();
    void uninstallDuringUpdateChangesNothing();
    void endedItemStartsItsPercentagesAfresh();

private:
    // Installed apps, LocalVersion.json and the gate 7z.exe all live here; init hands this path to
    // setApplicationFolderForTests.
    QString appFolder() const { return m_root->path() + "/app"; }
    // Writes the package under the root folder and serves it; gives its digest.
    QString servePackage(const QString &fileName, const QVector<PackageEntry> &entries,
                         FaultHttpServer::Pacing pacing = FaultHttpServer::Pacing::AtOnce);
    // Arenox installed in version 2.4.1 with an identity of its own, and listed.
    void installArenox();
    // Builds the hub, so the files it should find must already be written. Returns false if the
    // client is not connected within 10 s.
    bool startHub();
    // An update request: classKey 1, the request's UUID, and the items, which are usually built by
    // updateItem.
    QJsonObject updateRequest(const QString &UUID, const QJsonArray &updateList) const;
    // The item's URL is the server path "/<appName>.zip", so the package must be served under that
    // same file name.
    QJsonObject updateItem(const QString &appName, const QString &version, const QString &digest,
                           const QString &callbackUUID) const;
    // Asks with classKey 17. Anything other than exactly one answer yields a one-string array, so
    // a comparison fails with a readable value instead of indexing an empty list.
    QJsonArray versionList();

    // Owns every file the test writes; it is reset last in cleanup.
    std::unique_ptr<QTemporaryDir> m_root;
    // Serves packages and counts the connections and requests made to it.
    std::unique_ptr<FaultHttpServer> m_server;
    std::unique_ptr<ZorvaGXHubManager> m_hub;
    std::unique_ptr<TestClient> m_client;
};

// Runs before each test: a new root, the app and packages folders, the channel's test port, and a
// listening HTTP server.
void tst_UpdateHandlers::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir().mkpath(appFolder()));
    QVERIFY(QDir().mkpath(m_root->path() + "/packages"));
    // Points the hub's application folder into the temporary root; cleanup sets it back to an
    // empty string.
    setApplicationFolderForTests(appFolder());
    ZorvaWebSocketServer::setPortForTests(testServerPort());
    m_server = std::make_unique<FaultHttpServer>();
    QVERIFY(m_server->listen());
}

void tst_UpdateHandlers::cleanup()
{
    // Torn down client first, then hub, then the channel's server singleton, so that nothing still
    // holds a socket to an object already gone.
    m_client.reset();
    m_hub.reset();
    // The server outlives the hub manager by design; each test starts with a fresh one.
    delete ZorvaWebSocketServer::instance();
    // Runs the deletions queued with deleteLater now, while the HTTP server and the root still
    // exist for them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_server.reset();
    // Cleared before the root is removed, so no later code is pointed at a deleted folder.
    setApplicationFolderForTests(QString());
    m_root.reset();
}

// Returns an empty string if the package cannot be written; otherwise it returns the MD5 of the
// bytes now served with a Content-Length.
QString tst_UpdateHandlers::servePackage(const QString &fileName,
                                         const QVector<PackageEntry> &entries,
                                         FaultHttpServer::Pacing pacing)
{
    const QString path = m_root->path() + "/packages/" + fileName;
    if (!writePackage(path, entries))
        return QString();
    m_server->serveFile("/" + fileName, path, FaultHttpServer::Framing::ContentLength, pacing);
    // Taken from the file on disk, so the digest always matches what the server sends.
    return md5Hex(path);
}

void tst_UpdateHandlers::installArenox()
{
    // Fills in what installArenox promises: an executable, a 32-hex identity that each copy must
    // replace with its own, and a LocalVersion.json listing it.
    const QString folder = appFolder() + "/GryphixArenox";
    QVERIFY(writeFile(folder + "/GryphixArenox.exe", "exe"));
    QVERIFY(writeFile(folder + "/config/username-config", "0123456789abcdef0123456789abcdef"));
    const QJsonObject entry{
        {"appName", "GryphixArenox"}, {"appVersion", "2.4.1"}, {"appInstallPath", folder}};
    QVERIFY(writeFile(appFolder() + "/LocalVersion.json",
                      QJsonDocument(QJsonObject{{"versionList", QJsonArray{entry}}}).toJson()));
}

bool tst_UpdateHandlers::startHub()
{
    m_hub = std::make_unique<ZorvaGXHubManager>();
    m_hub->startChannel();
    m_client = std::make_unique<TestClient>();
    // Waits only until the socket connects, at most 10 s.
    return QTest::qWaitFor(
        [this] { return m_client->socket().state() == QAbstractSocket::ConnectedState; }, 10000);
}

QJsonObject tst_UpdateHandlers::updateRequest(const QString &UUID,
                                              const QJsonArray &updateList) const
{
    return {{"classKey", 1}, {"UUID", UUID}, {"updateList", updateList}};
}

QJsonObject tst_UpdateHandlers::updateItem(const QString &appName, const QString &version,
                                           const QString &digest, const QString &callbackUUID) const
{
    return {{"appName", appName},
            {"appVersion", version},
            {"appURL", m_server->url("/" + appName + ".zip")},
            {"appFileMD5", digest},
            {"callbackUUID", callbackUUID}};
}

QJsonArray tst_UpdateHandlers::versionList()
{
    // Exactly one answer is expected, since a version list is asked for only once.
    const QList<QJsonObject> answers = m_client->answersTo({{"classKey", 17}, {"UUID", "list"}});
    return answers.size() == 1 ? answers.first().value("versionList").toArray()
                               : QJsonArray{"unexpected answers"};
}

void tst_UpdateHandlers::updateIsAnsweredAtOnceThenProgressThenResult()
{
    // 2000 bytes every 20 ms, so the roughly 100 kB package gives many progress steps.
    m_server->setTrickle(2000, 20);
    const QString digest =
        servePackage("Tessil.zip",
                     {PackageEntry{"Tessil.exe", "#!/bin/sh\necho 2.0\n", PackageEntry::File, 0755},
                      PackageEntry{"data.bin", noise(100000)}},
                     FaultHttpServer::Pacing::Trickle);
    // Kept to check each progress message's totalSize and percent against the real package length.
    const qint64 packageSize = QFileInfo(m_root->path() + "/packages/Tessil.zip").size();
    QVERIFY(startHub());

    m_client->send(updateRequest("req-1", {updateItem("Tessil", "2.0", digest, "cb-1")}));

    // The result is the last message of the update, so once it arrives every earlier message is
    // in.
    QVERIFY(
        QTest::qWaitFor([&] { return !m_client->about(19, "cb-1").isEmpty(); }, resultTimeoutMs));
    const QList<QJsonObject> received = m_client->received();
    // The reply comes before any progress, and the result comes last.
    QCOMPARE(received.first(), reply(1, "req-1", 1));
    QCOMPARE(received.last(), result("Tessil", "cb-1", 1));
    const QList<QJsonObject> progress = m_client->about(18, "cb-1");
    // Everything between reply and result is progress for this item.
    QCOMPARE(progress.size(), received.size() - 2);
    QCOMPARE(progress.last().value("percent").toInt(), 100);
    // More than two reports show that progress really was reported step by step.
    QVERIFY(progress.size() > 2);
    int lastPercent = 0;
    for (const QJsonObject &message : progress) {
        const qint64 offset = qint64(message.value("offset").toDouble());
        const int percent = message.value("percent").toInt();
        QCOMPARE(message.value("appName").toString(), QString("Tessil"));
        QCOMPARE(qint64(message.value("totalSize").toDouble()), packageSize);
        // The percent is the truncated share of the offset: offset 51234 of 102400 gives 5123400 /
        // 102400 = 50.
        QCOMPARE(percent, int(offset * 100 / packageSize));
        // Strictly rising, so no percent is ever sent twice and none goes back.
        QVERIFY2(percent > lastPercent, qPrintable(QString::number(percent)));
        lastPercent = percent;
    }
    // After success only the new version is listed.
    QCOMPARE(versionList(), QJsonArray{listed("Tessil", "2.0")});
}

// The network layer reports progress at most every 100 ms. With a quarter percent every
// 40 ms its first report comes at 1 % (after 4 to 7 pieces), and no message says 0 %.
void tst_UpdateHandlers::firstProgressComesAtOnePercent()
{
    const QString path = m_root->path() + "/packages/Tessil.zip";
    QVERIFY(writePackage(path, {PackageEntry{"data.bin", noise(100000)}}));
    // Pieces of a 400th of the package are a quarter percent each, at one piece per 40 ms.
    m_server->setTrickle(int(QFileInfo(path).size() / 400), 40);
    m_server->serveFile("/Tessil.zip", path, FaultHttpServer::Framing::ContentLength,
                        FaultHttpServer::Pacing::Trickle);
    QVERIFY(startHub());

    m_client->send(updateRequest("req-1", {updateItem("Tessil", "2.0", md5Hex(path), "cb-1")}));

    QVERIFY(
        QTest::qWaitFor([&] { return !m_client->about(18, "cb-1").isEmpty(); }, resultTimeoutMs));
    // The first report is at 1 %, never at 0 %.
    QCOMPARE(m_client->about(18, "cb-1").first().value("percent").toInt(), 1);
    // Cut short, so that the test need not wait for the whole package.
    m_server->closeAllConnections();
    // Waits for the item's result, so the update has ended before cleanup.
    QVERIFY(
        QTest::qWaitFor([&] { return !m_client->about(19, "cb-1").isEmpty(); }, resultTimeoutMs));
}

// The relays are connected once; a second request must not double every later report.
void tst_UpdateHandlers::everyReportGoesOutOnce()
{
    const QString tessil =
        servePackage("Tessil.zip", {PackageEntry{"Tessil.exe", "t", PackageEntry::File, 0755},
                                    PackageEntry{"data.bin", noise(50000)}});
    const QString other =
        servePackage("Other.zip", {PackageEntry{"Other.exe", "o", PackageEntry::File, 0755},
                                   PackageEntry{"data.bin", noise(50000)}});
    QVERIFY(startHub());

    // Three updates of the same app in turn, each waited for, so the later requests run on a hub
    // that has already connected its relays.
    for (const QString round : {"1", "2", "3"}) {
        m_client->send(
            updateRequest("req-t" + round, {updateItem("Tessil", round, tessil, "cb-t" + round)}));
        QVERIFY(QTest::qWaitFor([&] { return !m_client->about(19, "cb-t" + round).isEmpty(); },
                                resultTimeoutMs));
    }
    m_client->send(updateRequest("req-o", {updateItem("Other", "1", other, "cb-o")}));
    QVERIFY(
        QTest::qWaitFor([&] { return !m_client->about(19, "cb-o").isEmpty(); }, resultTimeoutMs));
    // A round trip after the last result, so any doubled report would already have arrived before
    // the counts below.
    m_client->answersTo({{"classKey", 27}, {"UUID", "settle"}});

    // Exactly one result per callbackUUID, not one per request sent so far.
    for (const QString uuid : {"cb-t1", "cb-t2", "cb-t3"})
        QCOMPARE(m_client->about(19, uuid), QList<QJsonObject>{result("Tessil", uuid, 1)});
    QCOMPARE(m_client->about(19, "cb-o"), QList<QJsonObject>{result("Other", "cb-o", 1)});
}

void tst_UpdateHandlers::failedUpdateKeepsListedVersion()
{
    installArenox();
    QVERIFY(startHub());
    const QJsonArray before = versionList();
    QCOMPARE(before, QJsonArray{listed("GryphixArenox", "2.4.1")});

    // The server does not serve this URL, so the download fails before any file changes.
    m_client->send(updateRequest(
        "req-1", {updateItem("GryphixArenox", "2.5.0", QString(32, QLatin1Char('0')), "cb-1")}));

    QVERIFY(
        QTest::qWaitFor([&] { return !m_client->about(19, "cb-1").isEmpty(); }, resultTimeoutMs));
    // Nothing is served: not found, with the app's name, and the old version still listed.
    QCOMPARE(m_client->about(19, "cb-1"), QList<QJsonObject>{result("GryphixArenox", "cb-1", 203)});
    // The failure leaves the listing exactly as it was before the request.
    QCOMPARE(versionList(), before);
    // The installed executable is untouched.
    QCOMPARE(readFile(appFolder() + "/GryphixArenox/GryphixArenox.exe"), QByteArray("exe"));
}

void tst_UpdateHandlers::updateWithoutUUIDStartsNothing()
{
    QVERIFY(startHub());
    // The hub logs this when the request has no UUID; ignoreMessage also fails the test if it is
    // not logged.
    QTest::ignoreMessage(QtDebugMsg, "Json 解析出错");

    // Same request as usual, but without a UUID.
    const QList<QJsonObject> answers = m_client->answersTo(
        {{"classKey", 1}, {"updateList", QJsonArray{updateItem("Tessil", "1", "x", "cb-1")}}});

    // Still answered at once, with an empty UUID and retCode 1.
    QCOMPARE(answers, QList<QJsonObject>{reply(1, "", 1)});
    // No HTTP connection was made, so no download started.
    QCOMPARE(m_server->connectionCount(), 0);
    QVERIFY(!QFileInfo::exists(appFolder() + "/Tessil"));
}

void tst_UpdateHandlers::elementsThatAreNotObjectsAreSkipped()
{
    const QString digest =
        servePackage("Tessil.zip", {PackageEntry{"Tessil.exe", "t", PackageEntry::File, 0755}});
    QVERIFY(startHub());

    // Four elements that are not objects come before the one real item.
    m_client->send(updateRequest("req-1", {5, "Tessil", QJsonValue(), QJsonArray{1},
                                           updateItem("Tessil", "1.0", digest, "cb-1")}));

    QVERIFY(
        QTest::qWaitFor([&] { return !m_client->about(19, "cb-1").isEmpty(); }, resultTimeoutMs));
    // A round trip, so that any extra result has arrived before the count.
    m_client->answersTo({{"classKey", 27}, {"UUID", "settle"}});
    QCOMPARE(m_client->about(19, "cb-1"), QList<QJsonObject>{result("Tessil", "cb-1", 1)});
    // Only one HTTP request, so none of the skipped elements fetched anything.
    QCOMPARE(m_server->requestCount(), 1);
}

void tst_UpdateHandlers::duplicateAndRemoveCopies()
{
    installArenox();
    QVERIFY(startHub());
    // Expected debug output while the copy is made; without it the test fails.
    QTest::ignoreMessage(QtDebugMsg, "appname   \"GryphixArenox_Duplicate1\"");

    // The copies are made off the main thread: their replies come once they are done.
    m_client->send({{"classKey", 25},
                    {"UUID", "req-1"},
                    {"appName", "GryphixArenox_Duplicate1"},
                    {"callbackUUID", "cb-1"}});
    // The reply is keyed by the callbackUUID, not by the request's UUID.
    QCOMPARE(m_client->waitFor(25, "cb-1"), reply(25, "cb-1", 1));
    // The second copy is asked for without a UUID and is still answered.
    m_client->send(
        {{"classKey", 25}, {"appName", "GryphixArenox_Duplicate2"}, {"callbackUUID", "cb-2"}});
    QCOMPARE(m_client->waitFor(25, "cb-2"), reply(25, "cb-2", 1));

    const QString base = appFolder() + "/GryphixArenox";
    const QByteArray id1 = readFile(base + "_Duplicate1/config/username-config");
    const QByteArray id2 = readFile(base + "_Duplicate2/config/username-config");
    // Each copy gets a fresh identity of 32 lowercase hex digits.
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(QString::fromUtf8(id1)).hasMatch());
    // The identities differ from each other and from the original's.
    QVERIFY(id1 != id2 && id1 != readFile(base + "/config/username-config"));
    // Copies are listed after the original, with its version.
    QCOMPARE(versionList(), (QJsonArray{listed("GryphixArenox", "2.4.1"),
                                        listed("GryphixArenox_Duplicate1", "2.4.1"),
                                        listed("GryphixArenox_Duplicate2", "2.4.1")}));

    // Removing a copy that is listed.
    m_client->send(
        {{"classKey", 26}, {"appName", "GryphixArenox_Duplicate1"}, {"callbackUUID", "cb-3"}});
    QCOMPARE(m_client->waitFor(26, "cb-3"), reply(26, "cb-3", 1));
    // Its folder is gone from disk as well as from the list.
    QVERIFY(!QFileInfo::exists(base + "_Duplicate1"));
    QCOMPARE(versionList(), (QJsonArray{listed("GryphixArenox", "2.4.1"),
                                        listed("GryphixArenox_Duplicate2", "2.4.1")}));
}

// Each row is a copy request that must get no answer and change no file.
void tst_UpdateHandlers::duplicateFailuresAreSilent_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("appName");

    QTest::newRow("Arenox not installed") << false << "GryphixArenox_Duplicate1";
    QTest::newRow("no suffix") << true << "GryphixArenox";
    QTest::newRow("two suffixes") << true << "GryphixArenox_Duplicate_1";
    QTest::newRow("another app") << true << "Tessil_Duplicate1";
    QTest::newRow("suffix leading up") << true << "GryphixArenox_/../escaped";
    // Duplicate3 is made by the test itself just before, so this request asks for a copy that
    // already exists.
    QTest::newRow("copy exists already") << true << "GryphixArenox_Duplicate3";
}

void tst_UpdateHandlers::duplicateFailuresAreSilent()
{
    QFETCH(bool, installed);
    QFETCH(QString, appName);

    if (installed)
        installArenox();
    QVERIFY(startHub());
    const QJsonObject existing{
        {"classKey", 25}, {"appName", "GryphixArenox_Duplicate3"}, {"callbackUUID", "cb-0"}};
    if (installed) {
        m_client->send(existing);
        QCOMPARE(m_client->waitFor(25, "cb-0"), reply(25, "cb-0", 1));
    }
    // Taken after Duplicate3 is made, so only the request under test is measured.
    const QMap<QString, QString> before = treeSnapshot(m_root->path());

    // An empty list means no answer at all, not a failure code.
    QCOMPARE(m_client->answersTo({{"classKey", 25}, {"appName", appName}, {"callbackUUID", "cb"}}),
             QList<QJsonObject>{});
    QCOMPARE(treeSnapshot(m_root->path()), before);
}

// Each row is a remove request that must get no answer and change nothing.
void tst_UpdateHandlers::removeFailuresAreSilent_data()
{
    QTest::addColumn<QString>("appName");

    QTest::newRow("copy not listed") << "GryphixArenox_Duplicate1";
    QTest::newRow("the app itself") << "GryphixArenox";
    QTest::newRow("another app's copy") << "Tessil_Duplicate1";
}

void tst_UpdateHandlers::removeFailuresAreSilent()
{
    QFETCH(QString, appName);

    installArenox();
    // A copy folder that exists on disk but is not in LocalVersion.json.
    QVERIFY(writeFile(appFolder() + "/GryphixArenox_Duplicate1/GryphixArenox.exe", "made by hand"));
    QVERIFY(startHub());
    const QMap<QString, QString> before = treeSnapshot(m_root->path());

    QCOMPARE(m_client->answersTo({{"classKey", 26}, {"appName", appName}, {"callbackUUID", "cb"}}),
             QList<QJsonObject>{});
    QCOMPARE(treeSnapshot(m_root->path()), before);
    // The hand-made copy never appears in the list, whatever was asked.
    QCOMPARE(versionList(), QJsonArray{listed("GryphixArenox", "2.4.1")});
}

// A 7-Zip that holds every unpacking until the test lets it go, so that the test knows one is
// under way; listing passes straight through.
void tst_UpdateHandlers::unpackingLeavesOtherRequestsAnswered()
{
    // The gate wraps the real 7z, which must be on PATH.
    const QString sevenZip = QStandardPaths::findExecutable("7z");
    QVERIFY(!sevenZip.isEmpty());
    const QString gate = appFolder() + "/7z.exe";
    // Only for the x command, the script writes a marker beside itself, then polls for a .go file
    // every 0.1 s at most 600 times (60 s) before handing over to the real 7z.
    QVERIFY(writeFile(gate,
                      "#!/bin/sh\nif [ \"$1\" = x ]; then\n  : > \"$0.unpacking\"\n  n=0\n"
                      "  while [ ! -e \"$0.go\" ] && [ \"$n\" -lt 600 ]; do sleep 0.1; "
                      "n=$((n + 1)); done\nfi\nexec \"" +
                          sevenZip.toUtf8() + "\" \"$@\"\n",
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString digest = servePackage(
        "Tessil.zip",
        {PackageEntry{"Tessil.exe", "#!/bin/sh\necho 2.0\n", PackageEntry::File, 0755}});
    QVERIFY(startHub());

    m_client->send(updateRequest("req-1", {updateItem("Tessil", "2.0", digest, "cb-1")}));
    // Once the marker exists, the hub is inside the unpacking step.
    QVERIFY(
        QTest::qWaitFor([&] { return QFileInfo::exists(gate + ".unpacking"); }, resultTimeoutMs));

    // The download's last progress report may still be on its way; the answer is what counts.
    const QList<QJsonObject> answers = m_client->answersTo({{"classKey", 27}, {"UUID", "lang"}});
    // The question is answered while the unpacking is held.
    QVERIFY(!answers.isEmpty());
    QCOMPARE(answers.last().value("classKey").toInt(), 27);
    // While it is unpacking, the app is not listed yet.
    QCOMPARE(versionList(), QJsonArray());
    // The update has not ended while the gate is held.
    QVERIFY(m_client->about(19, "cb-1").isEmpty());

    // Lets the unpacking go on.
    QVERIFY(writeFile(gate + ".go", ""));
    QVERIFY(
        QTest::qWaitFor([&] { return !m_client->about(19, "cb-1").isEmpty(); }, resultTimeoutMs));
    QCOMPARE(m_client->about(19, "cb-1"), QList<QJsonObject>{result("Tessil", "cb-1", 1)});
    // Once unpacked, the app is listed at the new version.
    QCOMPARE(versionList(), QJsonArray{listed("Tessil", "2.0")});
}

// The update would bring the app back, or find its folder half gone.
void tst_UpdateHandlers::uninstallDuringUpdateChangesNothing()
{
    const QString folder = appFolder() + "/Tessil";
    QVERIFY(writeInstalledApp(appFolder(), "Tessil", "1.0", folder));
    const QString path = m_root->path() + "/packages/Tessil.zip";
    QVERIFY(writePackage(path, {PackageEntry{"data.bin", noise(100000)}}));
    const QByteArray body = readFile(path);
    // Sends half the body and then stalls, so the download stays under way.
    m_server->serve("/Tessil.zip", body, FaultHttpServer::Framing::ContentLength,
                    FaultHttpServer::Pacing::StallAt, body.size() / 2);
    QVERIFY(startHub());
    m_client->send(updateRequest("req-1", {updateItem("Tessil", "2.0", md5Hex(path), "cb-1")}));
    // Until the download stalls, it still records its resume validator beside the app.
    const QString package = folder + "/Tessil.zip";
    // Waits until the partial package beside the app has reached the stall point.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(package).size() >= body.size() / 2; },
                            resultTimeoutMs));
    // The validator's record was posted before the bytes were written.
    QCoreApplication::processEvents();
    // The state the refused uninstall must leave as it is.
    const QMap<QString, QString> before = treeSnapshot(m_root->path(), "app/Tessil");
    QTest::ignoreMessage(QtDebugMsg, "refused uninstall during update  \"Tessil\"");

    m_client->send({{"classKey", 24}, {"UUID", "un"}, {"appName", "Tessil"}});

    // retCode 0 marks the refusal.
    QCOMPARE(m_client->waitFor(24, "un"), reply(24, "un", 0));
    QCOMPARE(treeSnapshot(m_root->path(), "app/Tessil"), before);
    // Still listed at the old version.
    QCOMPARE(versionList(), QJsonArray{listed("Tessil", "1.0")});
    // Cut off at the end, the update puts the previous version back.
    m_client.reset();
    m_hub.reset();
    // The executable that runs now prints 1.0, so the old version is back in place.
    QCOMPARE(runInstalled(folder + "/Tessil.exe"), QByteArray("1.0\n"));
}

// Each item's percentages are kept only until it ends: an update that reuses the callbackUUID
// of an ended one is told its progress from the start.
void tst_UpdateHandlers::endedItemStartsItsPercentagesAfresh()
{
    // The hub's update reporting methods are called directly here, with no download behind them.
    QVERIFY(startHub());
    QTest::ignoreMessage(QtDebugMsg, "[download] error  3");
    QTest::ignoreMessage(QtDebugMsg, "[download] error  2");

    // 100 of 100 bytes gives 100 %.
    m_hub->ZorvaGXHubUpdateAppPercent("Tessil", "cb", 100, 100);
    // Result 1 ends the item, so its recorded percent is dropped.
    m_hub->ZorvaGXHubUpdateAppFinsh("Tessil", "cb", 1);
    // A package that arrives in one piece, under the same callbackUUID.
    m_hub->ZorvaGXHubUpdateAppPercent("Tessil", "cb", 50, 50);
    // No length is no end: the item goes on.
    m_hub->ZorvaGXHubUpdateAppError("Tessil", "cb", 3);
    // Same 100 % as before with the item still going, so nothing is sent.
    m_hub->ZorvaGXHubUpdateAppPercent("Tessil", "cb", 50, 50);
    // Error 2 does end the item, so the next 100 % is sent again.
    m_hub->ZorvaGXHubUpdateAppError("Tessil", "cb", 2);
    m_hub->ZorvaGXHubUpdateAppPercent("Tessil", "cb", 10, 10);

    QList<int> progress;
    // A round trip that gathers every message received; only the classKey 18 ones are kept.
    for (const QJsonObject &message : m_client->answersTo("{}")) {
        if (message.value("classKey").toInt() == 18)
            progress.append(message.value("percent").toInt());
    }
    // Three reports: at the first 100, at the 50-of-50 after the finish, and at the 10-of-10 after
    // error 2.
    QCOMPARE(progress, (QList<int>{100, 100, 100}));
}

QTEST_GUILESS_MAIN(tst_UpdateHandlers)
#include "tst_updatehandlers.moc"
