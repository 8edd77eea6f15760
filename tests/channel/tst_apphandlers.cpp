/*
 * Exercises the hub manager's app handlers through its WebSocket channel: the version list,
 * launching installed apps, the notification sent when a launched app ends, and uninstalling.
 * Before each test, init points the application folder at a fresh temporary folder. The test then
 * installs shell-script apps, and startHub writes the LocalVersion.json store and creates the hub
 * and its clients. Requests go out through the first client, and each reply is matched by its
 * classKey and UUID. cleanup stops every script that ran, then tears down the clients, hub, server
 * and deferred deletions, in that order, before the folder goes.
 */
#include "applicationfolder.h"
#include "testclient.h"
#include "testfiles.h"
#include "testport.h"
#include "zorvagxhubmanager.h"
#include "zorvawebsocketserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

// An installed app as a launch meets it: it records its arguments beside itself
// ("<file>.args": their count, then each one in brackets) and runs until "<file>.stop"
// appears, at most a minute, so that a failed test leaves nothing behind for long. Its last
// act is to leave "<file>.ended".
const QByteArray appScript = R"(#!/bin/sh
{ echo "$#"; for a in "$@"; do echo "[$a]"; done; } > "$0.args.part" && mv "$0.args.part" "$0.args"
n=0
while [ ! -e "$0.stop" ] && [ "$n" -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
: > "$0.ended"
)";

// Counts deleted process objects, so that a test knows when a launched app's end has been
// handled and that its process object did not stay behind.
class ProcessDeletionWatch : public QObject
{
public:
    // Installs itself as an application-wide event filter so it sees the events of every object,
    // and the destructor removes it so no filter outlives the watch.
    ProcessDeletionWatch() { QCoreApplication::instance()->installEventFilter(this); }
    ~ProcessDeletionWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

    int deleted() const { return m_deleted; }

    // A QProcess receiving DeferredDelete is about to be deleted through deleteLater, so the count
    // rises only once its destroyed signal fires. Returning false lets the event through, so the
    // deletion still happens.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::DeferredDelete && qobject_cast<QProcess *>(watched))
            connect(watched, &QObject::destroyed, this, [this] { ++m_deleted; });
        return false;
    }

private:
    // Process objects destroyed since this watch was created, so a watch made after startHub
    // counts only the processes of launches.
    int m_deleted = 0;
};

// One entry of the store file, written by startHub under the same three keys.
struct StoredApp
{
    QString appName;
    QString appVersion;
    QString appInstallPath;
};

// The answer the hub gives to a request: the same classKey and UUID, plus retCode, which these
// tests expect to be 1 on success and 0 on failure.
QJsonObject reply(int classKey, const QString &UUID, int retCode)
{
    return {{"classKey", classKey}, {"UUID", UUID}, {"retCode", retCode}};
}

// The callbackUUID is what the started app receives as its argument and what the closed
// notification later carries back.
QJsonObject launch(const QString &UUID, const QString &appName, const QString &callbackUUID)
{
    return {{"classKey", 2}, {"UUID", UUID}, {"appName", appName}, {"callbackUUID", callbackUUID}};
}

QJsonObject uninstall(const QString &UUID, const QString &appName)
{
    return {{"classKey", 24}, {"UUID", UUID}, {"appName", appName}};
}

// The notification for an ended app carries the launch's callbackUUID under the "UUID" key, not
// the UUID of the launch request.
QJsonObject closed(const QString &appName, const QString &callbackUUID)
{
    return {{"classKey", 20}, {"appName", appName}, {"UUID", callbackUUID}};
}

// One version list entry as the hub answers it: it has a status but, unlike the store entry, no
// install path.
QJsonObject listed(const QString &appName, int status, const QString &appVersion)
{
    return {{"appName", appName}, {"status", status}, {"appVersion", appVersion}};
}

// Owner read, write and execute: it makes scripts runnable, and it gives a locked folder its write
// bit back.
const QFile::Permissions runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

class tst_AppHandlers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void versionListOfAnEmptyStore();
    void versionListShowsStatusAndHidesVersionsOfMissingApps();

    void launchHandsOverTheCallbackUUID_data();
    void launchHandsOverTheCallbackUUID();
    void launchOfCopies_data();
    void launchOfCopies();
    void launchOfAppsNotInstalled_data();
    void launchOfAppsNotInstalled();
    void failedStartAnswersZeroAndKeepsTheRunningApp_data();
    void failedStartAnswersZeroAndKeepsTheRunningApp();
    void sameCallbackUUIDTwiceNamesTheLaterApp();
    void appEndingAfterCloseSystemSendsNothing();

    void uninstallRemovesOnlyThatAppsFolder();
    void lastAppUninstalledStaysGone();
    void uninstallWithNothingToRemove_data();
    void uninstallWithNothingToRemove();
    void uninstallOfArenoxTakesItsCopies_data();
    void uninstallOfArenoxTakesItsCopies();
    void uninstallStaysInsideTheApplicationFolder_data();
    void uninstallStaysInsideTheApplicationFolder();
    void uninstallThatCannotRemoveAnswersZero();

private:
    // Only valid between init and cleanup, while the temporary folder exists.
    QString appPath(const QString &relative) const { return m_appFolder->filePath(relative); }
    // Puts the app script at the relative path, with its run bit.
    bool installApp(const QString &relative);
    // Extra clients let a test check that replies and notifications reach every connected client,
    // not only the one that asked.
    bool startHub(const QList<StoredApp> &store, int clientCount = 1);
    // Only the first client asks; other clients can only wait for what the hub sends them.
    QJsonObject ask(const QJsonObject &request);
    // Writing the ".stop" file ends the script's wait loop, so the hub sees the process finish.
    bool stopApp(const QString &relative);

    std::unique_ptr<QTemporaryDir> m_appFolder;
    std::unique_ptr<ZorvaGXHubManager> m_hub;
    std::vector<std::unique_ptr<TestClient>> m_clients;
    // Absolute paths of every script installed, whether or not it was launched, so cleanup can
    // stop those that ran.
    QStringList m_apps;
};

void tst_AppHandlers::init()
{
    // A fresh folder for each test, so no store file or script carries over from the previous one.
    m_appFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appFolder->isValid());
    setApplicationFolderForTests(m_appFolder->path());
    // Fixing the server port lets TestClient find the server the hub starts.
    ZorvaWebSocketServer::setPortForTests(testServerPort());
}

void tst_AppHandlers::cleanup()
{
    // Apps still running are ended first, so that none outlives its folder.
    QStringList started;
    for (const QString &app : qAsConst(m_apps)) {
        // Only scripts that left ".args" were started. Skipping the rest keeps the wait from
        // running its full ten seconds for apps that never ran.
        if (QFile::exists(app + ".args") && writeFile(app + ".stop", ""))
            started.append(app);
    }
    const bool ended = QTest::qWaitFor(
        [&] {
            return std::all_of(started.cbegin(), started.cend(),
                               [](const QString &app) { return QFile::exists(app + ".ended"); });
        },
        10000);
    // A warning, not a failure, so the teardown below still runs.
    if (!ended)
        qWarning() << "apps still running at the end of the test " << started;
    m_apps.clear();
    // Clients go before the hub and the hub before the server. Flushing deferred deletions then
    // releases objects queued with deleteLater, such as process objects, while the folder still
    // exists.
    m_clients.clear();
    m_hub.reset();
    // The server outlives the hub manager by design; each test starts with a fresh one.
    delete ZorvaWebSocketServer::instance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    setApplicationFolderForTests(QString());
    // The folder is removed last, after the application folder setting is cleared, so nothing
    // still points into it.
    m_appFolder.reset();
}

bool tst_AppHandlers::installApp(const QString &relative)
{
    const QString path = appPath(relative);
    // The path is recorded before any write, so cleanup considers it even if a later step fails.
    // The && chain stops at the first failed step and returns false.
    m_apps.append(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && writeFile(path, appScript) &&
           QFile::setPermissions(path, runnable);
}

bool tst_AppHandlers::startHub(const QList<StoredApp> &store, int clientCount)
{
    // With an empty store no LocalVersion.json is written, so the hub starts with no store file at
    // all.
    if (!store.isEmpty()) {
        QJsonArray versionList;
        for (const StoredApp &app : store) {
            // Entries are written in the given order, and the tests expect the version list back
            // in that same order.
            versionList.append(QJsonObject{{"appName", app.appName},
                                           {"appVersion", app.appVersion},
                                           {"appInstallPath", app.appInstallPath}});
        }
        const QJsonObject root{{"versionList", versionList}};
        if (!writeFile(appPath("LocalVersion.json"), QJsonDocument(root).toJson()))
            return false;
    }
    m_hub = std::make_unique<ZorvaGXHubManager>();
    m_hub->startChannel();
    for (int i = 0; i < clientCount; ++i)
        m_clients.push_back(std::make_unique<TestClient>());
    // Waits up to ten seconds for every client to connect; returns false if any is still not
    // connected.
    return QTest::qWaitFor(
        [this] {
            return std::all_of(m_clients.cbegin(), m_clients.cend(), [](const auto &client) {
                return client->socket().state() == QAbstractSocket::ConnectedState;
            });
        },
        10000);
}

QJsonObject tst_AppHandlers::ask(const QJsonObject &request)
{
    m_clients[0]->send(request);
    // Waits for the message whose classKey and UUID match the request, so notifications and other
    // traffic in between are passed over.
    return m_clients[0]->waitFor(request.value("classKey").toInt(),
                                 request.value("UUID").toString());
}

bool tst_AppHandlers::stopApp(const QString &relative)
{
    return writeFile(appPath(relative) + ".stop", "");
}

void tst_AppHandlers::versionListOfAnEmptyStore()
{
    QVERIFY(startHub({}));
    // An empty store still answers with a versionList key holding an empty array.
    const QJsonObject expected{{"classKey", 17}, {"UUID", "v"}, {"versionList", QJsonArray()}};
    QCOMPARE(ask({{"classKey", 17}, {"UUID", "v"}}), expected);
}

void tst_AppHandlers::versionListShowsStatusAndHidesVersionsOfMissingApps()
{
    QVERIFY(installApp("Tessil/Tessil.exe"));
    QVERIFY(installApp("GryphixArenox_Duplicate1/GryphixArenox.exe"));
    QVERIFY(QDir().mkpath(appPath("HalvynUpdate")));
    // Status follows whether the install folder exists. Quellsketch has no folder and is listed
    // with status 0 and an empty version. HalvynUpdate has a folder but no executable and still
    // gets status 1 with its version.
    QVERIFY(startHub({{"Tessil", "1.2.0", appPath("Tessil")},
                      {"Quellsketch", "3.0", appPath("Quellsketch")},
                      {"HalvynUpdate", "1.0.3", appPath("HalvynUpdate")},
                      {"GryphixArenox_Duplicate1", "2.4.1", appPath("GryphixArenox_Duplicate1")}},
                     2));

    const QJsonArray versionList{listed("Tessil", 1, "1.2.0"), listed("Quellsketch", 0, ""),
                                 listed("HalvynUpdate", 1, "1.0.3"),
                                 listed("GryphixArenox_Duplicate1", 1, "2.4.1")};
    const QJsonObject expected{{"classKey", 17}, {"UUID", "v"}, {"versionList", versionList}};
    QCOMPARE(ask({{"classKey", 17}, {"UUID", "v"}}), expected);
    // The second client, which did not ask, receives the same reply.
    QCOMPARE(m_clients[1]->waitFor(17, "v"), expected);
}

void tst_AppHandlers::launchHandsOverTheCallbackUUID_data()
{
    // "arguments" is the exact content the script writes to ".args": the argument count, then each
    // argument in brackets. For example, a callbackUUID of "e5d4c3b2-a190-4f8e" gives
    // "1\n[e5d4c3b2-a190-4f8e]\n". An empty or missing callbackUUID gives "0\n", and the closed
    // notification then carries "" as its UUID.
    QTest::addColumn<QJsonValue>("callbackUUID");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QString>("notifiedUUID");

    QTest::newRow("uuid") << QJsonValue("e5d4c3b2-a190-4f8e")
                          << QByteArray("1\n[e5d4c3b2-a190-4f8e]\n") << "e5d4c3b2-a190-4f8e";
    QTest::newRow("spaces and quotes stay one argument")
        << QJsonValue(R"(a "b" c)") << QByteArray("1\n[a \"b\" c]\n") << R"(a "b" c)";
    QTest::newRow("empty gives no argument") << QJsonValue("") << QByteArray("0\n") << "";
    QTest::newRow("missing reads as empty")
        << QJsonValue(QJsonValue::Undefined) << QByteArray("0\n") << "";
}

void tst_AppHandlers::launchHandsOverTheCallbackUUID()
{
    QFETCH(QJsonValue, callbackUUID);
    QFETCH(QByteArray, arguments);
    QFETCH(QString, notifiedUUID);

    QVERIFY(installApp("Tessil/Tessil.exe"));
    QVERIFY(startHub({{"Tessil", "1.2.0", appPath("Tessil")}}, 2));
    QJsonObject request{{"classKey", 2}, {"UUID", "l"}, {"appName", "Tessil"}};
    // For the Undefined row the key is left out of the request entirely, rather than sent empty.
    if (!callbackUUID.isUndefined())
        request.insert("callbackUUID", callbackUUID);

    // QTest::ignoreMessage also fails the test if the message never appears, so this asserts that
    // the hub logs the install path it resolved.
    QTest::ignoreMessage(QtDebugMsg,
                         qPrintable(QString("installPath \"%1\"").arg(appPath("Tessil"))));
    QCOMPARE(ask(request), reply(2, "l", 1));
    // The script writes ".args" asynchronously, hence the retry. Because it writes ".part" and
    // then renames it, a read never sees a half-written file.
    QTRY_COMPARE(readFile(appPath("Tessil/Tessil.exe.args")), arguments);
    // No closed notification goes out while the app is still running.
    QVERIFY(m_clients[0]->ofKind(20).isEmpty());

    // The launcher keeps one entry for the running app and drops it once the end has been
    // reported.
    QCOMPARE(m_hub->appLauncher().rememberedCount(), 1);
    QVERIFY(stopApp("Tessil/Tessil.exe"));
    for (const auto &client : m_clients) {
        QCOMPARE(client->waitFor(20, notifiedUUID), closed("Tessil", notifiedUUID));
        QCOMPARE(client->ofKind(20).size(), 1);
    }
    // Told once, the app is forgotten.
    QCOMPARE(m_hub->appLauncher().rememberedCount(), 0);
}

void tst_AppHandlers::launchOfCopies_data()
{
    // The closed notification names the app as requested, so a copy is reported under its own name
    // rather than as GryphixArenox.
    QTest::addColumn<QString>("appName");
    QTest::addColumn<int>("retCode");
    QTest::addColumn<QString>("started");

    // A copy name runs GryphixArenox.exe from the copy's own folder. Another app's copy, or a name
    // with two underscores, answers 0 even though the folder holds a matching executable.
    QTest::newRow("Arenox") << "GryphixArenox" << 1 << "GryphixArenox/GryphixArenox.exe";
    QTest::newRow("Arenox copy runs Arenox in its folder")
        << "GryphixArenox_Duplicate1" << 1 << "GryphixArenox_Duplicate1/GryphixArenox.exe";
    QTest::newRow("copy of another app") << "Other_Duplicate1" << 0 << "";
    QTest::newRow("two underscores") << "GryphixArenox_Duplicate1_x" << 0 << "";
}

void tst_AppHandlers::launchOfCopies()
{
    QFETCH(QString, appName);
    QFETCH(int, retCode);
    QFETCH(QString, started);

    // Every folder holds an executable that a wrong choice would start.
    for (const QString &app : QStringList{
             "GryphixArenox/GryphixArenox.exe", "GryphixArenox_Duplicate1/GryphixArenox.exe",
             "Other_Duplicate1/Other_Duplicate1.exe", "Other_Duplicate1/GryphixArenox.exe",
             "GryphixArenox_Duplicate1_x/GryphixArenox.exe",
             "GryphixArenox_Duplicate1_x/GryphixArenox_Duplicate1_x.exe"})
        QVERIFY(installApp(app));
    QList<StoredApp> store;
    for (const QString &name : QStringList{"GryphixArenox", "GryphixArenox_Duplicate1",
                                           "Other_Duplicate1", "GryphixArenox_Duplicate1_x"})
        store.append({name, "2.4.1", appPath(name)});
    QVERIFY(startHub(store));

    QCOMPARE(ask(launch("l", appName, "cb")), reply(2, "l", retCode));
    if (retCode == 1) {
        QTRY_COMPARE(readFile(appPath(started + ".args")), QByteArray("1\n[cb]\n"));
        QVERIFY(stopApp(started));
        QCOMPARE(m_clients[0]->waitFor(20, "cb"), closed(appName, "cb"));
    }
    QStringList ran;
    // Collects every ".args" in the folder tree, e.g.
    // "GryphixArenox_Duplicate1/GryphixArenox.exe.args", to prove that exactly the expected script
    // ran and no other.
    for (QDirIterator it(m_appFolder->path(), {"*.args"}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        ran.append(QDir(m_appFolder->path()).relativeFilePath(it.next()));
    QCOMPARE(ran, started.isEmpty() ? QStringList() : QStringList{started + ".args"});
}

void tst_AppHandlers::launchOfAppsNotInstalled_data()
{
    QTest::addColumn<QJsonObject>("request");

    QTest::newRow("not listed") << launch("l", "Nope", "cb");
    // HalvynUpdate is listed and has an executable in its folder, yet launching it answers 0.
    QTest::newRow("self-update package") << launch("l", "HalvynUpdate", "cb");
    QTest::newRow("no name") << QJsonObject{{"classKey", 2}, {"UUID", "l"}, {"callbackUUID", "cb"}};
    // A numeric appName is treated like a missing name.
    QTest::newRow("name of another type")
        << QJsonObject{{"classKey", 2}, {"UUID", "l"}, {"appName", 5}, {"callbackUUID", "cb"}};
}

void tst_AppHandlers::launchOfAppsNotInstalled()
{
    QFETCH(QJsonObject, request);

    QVERIFY(installApp("HalvynUpdate/HalvynUpdate.exe"));
    // Scripts named after the request at the folder's root are caught by the loop below if a
    // launch starts them.
    QVERIFY(installApp("Nope.exe"));
    QVERIFY(installApp(".exe"));
    QVERIFY(startHub({{"HalvynUpdate", "1.0.3", appPath("HalvynUpdate")}}));

    // For each of these rows the hub logs an empty install path.
    QTest::ignoreMessage(QtDebugMsg, "installPath \"\"");
    QCOMPARE(ask(request), reply(2, "l", 0));
    for (const QString &app : qAsConst(m_apps))
        QVERIFY2(!QFile::exists(app + ".args"), qPrintable(app));
}

void tst_AppHandlers::failedStartAnswersZeroAndKeepsTheRunningApp_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("runBit");

    // Three ways a start can fail: a script without its run bit, a runnable file that is not a
    // program, and no file at all.
    QTest::newRow("no run bit") << appScript << false;
    QTest::newRow("not a program") << QByteArray("just some text\n") << true;
    QTest::newRow("no executable in the folder") << QByteArray() << false;
}

void tst_AppHandlers::failedStartAnswersZeroAndKeepsTheRunningApp()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, runBit);

    QVERIFY(installApp("Tessil/Tessil.exe"));
    const QString broken = appPath("Quellsketch/Quellsketch.exe");
    QVERIFY(QDir().mkpath(appPath("Quellsketch")));
    if (!content.isEmpty()) {
        QVERIFY(writeFile(broken, content));
        QVERIFY(QFile::setPermissions(broken,
                                      runBit ? runnable : QFile::ReadOwner | QFile::WriteOwner));
    }
    QVERIFY(startHub(
        {{"Tessil", "1.2.0", appPath("Tessil")}, {"Quellsketch", "3.0", appPath("Quellsketch")}}));
    ProcessDeletionWatch processes;

    // Both launches share the callbackUUID "shared". The failed second launch must not replace the
    // entry of the first, which is still running.
    QCOMPARE(ask(launch("a", "Tessil", "shared")), reply(2, "a", 1));
    QTRY_VERIFY(QFile::exists(appPath("Tessil/Tessil.exe.args")));
    QCOMPARE(ask(launch("b", "Quellsketch", "shared")), reply(2, "b", 0));
    // The process object of the failed start goes at once.
    QTRY_COMPARE(processes.deleted(), 1);

    // The app that did start is still the one reported when it ends, and only it.
    QVERIFY(stopApp("Tessil/Tessil.exe"));
    QCOMPARE(m_clients[0]->waitFor(20, "shared"), closed("Tessil", "shared"));
    QCOMPARE(m_clients[0]->ofKind(20).size(), 1);
    // The Tessil process object is released only after its end has been handled, bringing the
    // count to 2.
    QTRY_COMPARE(processes.deleted(), 2);
}

void tst_AppHandlers::sameCallbackUUIDTwiceNamesTheLaterApp()
{
    QVERIFY(installApp("Tessil/Tessil.exe"));
    QVERIFY(installApp("Quellsketch/Quellsketch.exe"));
    QVERIFY(startHub(
        {{"Tessil", "1.2.0", appPath("Tessil")}, {"Quellsketch", "3.0", appPath("Quellsketch")}}));
    ProcessDeletionWatch processes;

    // A later launch with the same callbackUUID takes over the remembered entry. So when Tessil
    // ends first, the notification names Quellsketch, which is still running.
    QCOMPARE(ask(launch("a", "Tessil", "shared")), reply(2, "a", 1));
    QCOMPARE(ask(launch("b", "Quellsketch", "shared")), reply(2, "b", 1));
    QTRY_VERIFY(QFile::exists(appPath("Quellsketch/Quellsketch.exe.args")));

    QVERIFY(stopApp("Tessil/Tessil.exe"));
    QTRY_COMPARE(m_clients[0]->ofKind(20), QList<QJsonObject>{closed("Quellsketch", "shared")});
    // Still running under the key, the later app keeps it.
    QCOMPARE(m_hub->appLauncher().rememberedCount(), 1);
    QVERIFY(stopApp("Quellsketch/Quellsketch.exe"));
    // When Quellsketch itself ends, a second notification goes out, again naming it, and the entry
    // is dropped.
    QTRY_COMPARE(m_clients[0]->ofKind(20).size(), 2);
    QCOMPARE(m_clients[0]->ofKind(20).last(), closed("Quellsketch", "shared"));
    QCOMPARE(m_hub->appLauncher().rememberedCount(), 0);
    // Each ended app's process object is released once its end has been told.
    QTRY_COMPARE(processes.deleted(), 2);
}

void tst_AppHandlers::appEndingAfterCloseSystemSendsNothing()
{
    QVERIFY(installApp("Tessil/Tessil.exe"));
    QVERIFY(startHub({{"Tessil", "1.2.0", appPath("Tessil")}}));
    ProcessDeletionWatch processes;
    QCOMPARE(ask(launch("a", "Tessil", "cb")), reply(2, "a", 1));
    QTRY_VERIFY(QFile::exists(appPath("Tessil/Tessil.exe.args")));

    // closeSystem is expected to log "close system" and to disconnect the client.
    QTest::ignoreMessage(QtDebugMsg, "close system");
    m_hub->closeSystem();
    QTRY_COMPARE(m_clients[0]->socket().state(), QAbstractSocket::UnconnectedState);
    // A listening server again, as a later program run would have: the closed hub manager must
    // not reach it.
    ZorvaWebSocketServer::instance()->startListen();
    m_clients.push_back(std::make_unique<TestClient>());
    QTRY_COMPARE(m_clients[1]->socket().state(), QAbstractSocket::ConnectedState);

    QVERIFY(stopApp("Tessil/Tessil.exe"));
    // The app's end is still handled, since its process object is deleted. Yet the new client gets
    // nothing, and the old one holds only the launch reply.
    QTRY_COMPARE(processes.deleted(), 1);
    QVERIFY(m_clients[1]->received().isEmpty());
    QCOMPARE(m_clients[0]->received(), QList<QJsonObject>{reply(2, "a", 1)});
}

void tst_AppHandlers::uninstallRemovesOnlyThatAppsFolder()
{
    QVERIFY(installApp("Tessil/Tessil.exe"));
    // Nested data inside the app folder must go along with the folder.
    QVERIFY(QDir().mkpath(appPath("Tessil/data/maps")));
    QVERIFY(writeFile(appPath("Tessil/data/maps/one.map"), "map"));
    QVERIFY(installApp("Quellsketch/Quellsketch.exe"));
    QVERIFY(startHub(
        {{"Tessil", "1.2.0", appPath("Tessil")}, {"Quellsketch", "3.0", appPath("Quellsketch")}},
        2));

    QCOMPARE(ask(uninstall("u", "Tessil")), reply(24, "u", 1));
    // Every client receives the uninstall reply.
    QCOMPARE(m_clients[1]->waitFor(24, "u"), reply(24, "u", 1));
    QVERIFY(!QFileInfo::exists(appPath("Tessil")));
    QVERIFY(QFileInfo::exists(appPath("Quellsketch/Quellsketch.exe")));
    // The app leaves the list at once, in memory and in the store file.
    const QJsonArray versionList{listed("Quellsketch", 1, "3.0")};
    QCOMPARE(ask({{"classKey", 17}, {"UUID", "v"}}).value("versionList").toArray(), versionList);
    const QByteArray store = readFile(appPath("LocalVersion.json"));
    // The store is checked as raw bytes, so any remaining mention of Tessil fails the test.
    QVERIFY2(store.contains("Quellsketch") && !store.contains("Tessil"), store.constData());
}

// The last app uninstalled does not come back at the next start.
void tst_AppHandlers::lastAppUninstalledStaysGone()
{
    QVERIFY(installApp("Tessil/Tessil.exe"));
    QVERIFY(startHub({{"Tessil", "1.2.0", appPath("Tessil")}}));

    QCOMPARE(ask(uninstall("u", "Tessil")), reply(24, "u", 1));
    // The list is already empty before the restart.
    QCOMPARE(ask({{"classKey", 17}, {"UUID", "v"}}).value("versionList").toArray(), QJsonArray());
    m_clients.clear();
    // The same teardown as cleanup, but with the folder kept so the restarted hub finds the store
    // the uninstall left.
    m_hub.reset();
    delete ZorvaWebSocketServer::instance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // No store is written on this start, so the empty list can only come from the file the
    // uninstall rewrote.
    QVERIFY(startHub({}));
    QCOMPARE(ask({{"classKey", 17}, {"UUID", "v"}}).value("versionList").toArray(), QJsonArray());
}

void tst_AppHandlers::uninstallWithNothingToRemove_data()
{
    QTest::addColumn<QJsonObject>("request");

    // Each of these rows answers 1 yet removes nothing: Tessil's executable and HalvynUpdate's
    // folder both stay.
    QTest::newRow("folder already gone") << uninstall("u", "Quellsketch");
    QTest::newRow("not listed") << uninstall("u", "Nope");
    QTest::newRow("no name") << QJsonObject{{"classKey", 24}, {"UUID", "u"}};
    QTest::newRow("self-update package keeps its folder") << uninstall("u", "HalvynUpdate");
}

void tst_AppHandlers::uninstallWithNothingToRemove()
{
    QFETCH(QJsonObject, request);

    QVERIFY(installApp("Tessil/Tessil.exe"));
    QVERIFY(QDir().mkpath(appPath("HalvynUpdate")));
    QVERIFY(startHub({{"Tessil", "1.2.0", appPath("Tessil")},
                      {"Quellsketch", "3.0", appPath("Quellsketch")},
                      {"HalvynUpdate", "1.0.3", appPath("HalvynUpdate")}}));

    QCOMPARE(ask(request), reply(24, "u", 1));
    QVERIFY(QFileInfo::exists(appPath("Tessil/Tessil.exe")));
    QVERIFY(QFileInfo::exists(appPath("HalvynUpdate")));
}

void tst_AppHandlers::uninstallOfArenoxTakesItsCopies_data()
{
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QStringList>("removed");

    // Uninstalling GryphixArenox takes Duplicate1 and Duplicate2 but leaves Duplicate3.
    // Uninstalling a copy removes only that copy's folder.
    QTest::newRow("Arenox with its first two copies")
        << "GryphixArenox"
        << QStringList{"GryphixArenox", "GryphixArenox_Duplicate1", "GryphixArenox_Duplicate2"};
    QTest::newRow("one copy alone")
        << "GryphixArenox_Duplicate2" << QStringList{"GryphixArenox_Duplicate2"};
}

void tst_AppHandlers::uninstallOfArenoxTakesItsCopies()
{
    QFETCH(QString, appName);
    QFETCH(QStringList, removed);

    const QStringList folders{"GryphixArenox", "GryphixArenox_Duplicate1",
                              "GryphixArenox_Duplicate2", "GryphixArenox_Duplicate3"};
    QList<StoredApp> store;
    for (const QString &folder : folders) {
        QVERIFY(installApp(folder + "/GryphixArenox.exe"));
        store.append({folder, "2.4.1", appPath(folder)});
    }
    QVERIFY(startHub(store));

    QCOMPARE(ask(uninstall("u", appName)), reply(24, "u", 1));
    for (const QString &folder : folders)
        QCOMPARE(QFileInfo::exists(appPath(folder)), !removed.contains(folder));
}

void tst_AppHandlers::uninstallStaysInsideTheApplicationFolder_data()
{
    QTest::addColumn<QString>("storedPath");
    QTest::addColumn<int>("retCode");

    // <app> is the application folder, <outside> a folder beside it, <app>/link a link to it.
    QTest::newRow("the application folder itself") << "<app>" << 0;
    QTest::newRow("a folder outside") << "<outside>" << 0;
    QTest::newRow("climbing out with ..") << "<app>/Tessil/../../<outsideName>" << 0;
    QTest::newRow("inside a link that leads outside") << "<app>/link/Sub" << 0;
    QTest::newRow("the link itself goes, not what it leads to") << "<app>/link" << 1;
    QTest::newRow("gone folder outside") << "<outside>/Gone" << 1;
}

void tst_AppHandlers::uninstallStaysInsideTheApplicationFolder()
{
    QFETCH(QString, storedPath);
    QFETCH(int, retCode);

    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    QVERIFY(QDir().mkpath(outside.filePath("Sub")));
    QVERIFY(writeFile(outside.filePath("Sub/precious.txt"), "keep"));
    QVERIFY(QFile::link(outside.path(), appPath("link")));
    QVERIFY(QDir().mkpath(appPath("Tessil")));
    // Both temporary folders live in the system temp folder, so two ".." steps from Tessil reach
    // their shared parent and then lead into the outside folder.
    storedPath.replace("<app>", m_appFolder->path())
        .replace("<outsideName>", QFileInfo(outside.path()).fileName())
        .replace("<outside>", outside.path());
    QVERIFY(startHub({{"Tessil", "1.2.0", storedPath}}));

    QCOMPARE(ask(uninstall("u", "Tessil")), reply(24, "u", retCode));
    // Whatever the answer, the outside file and the store file stay, and the link survives unless
    // it was itself the stored path.
    QCOMPARE(readFile(outside.filePath("Sub/precious.txt")), QByteArray("keep"));
    QVERIFY(QFileInfo::exists(appPath("LocalVersion.json")));
    QCOMPARE(QFileInfo(appPath("link")).isSymLink(), !storedPath.endsWith("/link"));
}

void tst_AppHandlers::uninstallThatCannotRemoveAnswersZero()
{
    // The skip is needed because the locked folder below stops only a user who is not root.
    if (geteuid() == 0)
        QSKIP("the superuser removes folders whatever their permissions");
    QVERIFY(installApp("Tessil/Tessil.exe"));
    QVERIFY(QDir().mkpath(appPath("Tessil/locked")));
    QVERIFY(writeFile(appPath("Tessil/locked/save.dat"), "save"));
    const QString locked = appPath("Tessil/locked");
    // Without write permission the folder's entries cannot be deleted, so the uninstall fails part
    // way through.
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(startHub({{"Tessil", "1.2.0", appPath("Tessil")}}));

    QCOMPARE(ask(uninstall("u", "Tessil")), reply(24, "u", 0));
    QVERIFY(QFileInfo::exists(appPath("Tessil/locked/save.dat")));
    // The write bit is given back so that cleanup can remove the temporary folder.
    QVERIFY(QFile::setPermissions(locked, runnable));
}

// A main without a GUI, since only the core event loop is used. The moc include is needed because
// the test class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_AppHandlers)
#include "tst_apphandlers.moc"
