/*
 * Drives a ZorvaGXHubManager through real WebSocket clients on the test port and checks the JSON
 * each client gets: replies to requests picked by classKey, and the progress, result and
 * app-closed notices the manager pushes out by itself. init() gives each test a fresh temporary
 * application folder, installs a RecordingScheduler as the current AutostartScheduler, starts the
 * channel and connects two TestClient objects. cleanup() takes these down in reverse order and
 * deletes the server singleton, so that the next test can listen on the same port. Most cases send
 * one request through answersTo() and compare the whole returned list, so an extra message fails a
 * case just as a missing one does.
 */
#include "applicationfolder.h"
#include "autostartscheduler.h"
#include "logcapture.h"
#include "testclient.h"
#include "testfiles.h"
#include "testport.h"
#include "zorvagxhubmanager.h"
#include "zorvawebsocketserver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <memory>

namespace {

// Takes the place of the system scheduler: run() starts nothing and only stores its argument list,
// so tests can count the calls and read the first argument of each.
class RecordingScheduler : public AutostartScheduler
{
public:
    void run(const QStringList &schtasksArguments) override { runs.append(schtasksArguments); }

    // QtTest uses one test object for all cases, so this list outlives a single test; init()
    // clears it.
    QList<QStringList> runs;
};

QJsonObject reply(int classKey, const QString &UUID, int retCode)
{
    // QJsonObject equality ignores member order, so only the names and values have to match the
    // hub's reply.
    return {{"classKey", classKey}, {"UUID", UUID}, {"retCode", retCode}};
}

} // namespace

// Each private slot is a QtTest case, run between init() and cleanup(); a slot ending in _data
// supplies rows to the case of the same name, which then runs once per row.
class tst_ZorvaGXHubManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void textThatIsNotJsonGetsOneReplyOnEveryClient();
    void envelope_data();
    void envelope();
    void autostartState_data();
    void autostartState();
    void setAutostartOnlyWhenItChanges();
    void errorNoticeGoesToEveryClient_data();
    void errorNoticeGoesToEveryClient();
    void startFrontEndWithoutFile();
    void startFrontEndStartsTheExecutable();
    void quitRepliesThenClosesTheChannel();
    void restartForUpdateStartsTheRestartTool();
    void restartForUpdateWithoutRestartTool();
    void closeSystemTwice();
    void closeSystemFreesThePortAtOnce();
    void progressIsSentOncePerWholePercent();
    void progressWithoutTotalIsDropped();
    void finishAndErrorGiveResultMessages();
    void endedAppIsReportedUnderItsCallbackUUID();
    void endedAppWithoutEntryIsOnlyLogged();
    void endedAppAfterCloseSystemIsNotReported();
    void requestsWaitForTheInstalledAppsInOrder();

private:
    bool connectClients(int count);

    // Held by pointer so that each test gets a new, empty folder; cleanup() resets it last, after
    // the folder setting has been cleared.
    std::unique_ptr<QTemporaryDir> m_appFolder;
    RecordingScheduler m_scheduler;
    // Destroyed before the server singleton in cleanup(), because the server outlives the manager.
    std::unique_ptr<ZorvaGXHubManager> m_hub;
    // Cleared first in cleanup(), so the client sockets close while the hub and server still
    // exist.
    std::vector<std::unique_ptr<TestClient>> m_clients;
};

void tst_ZorvaGXHubManager::init()
{
    m_appFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appFolder->isValid());
    // The folder, port, child environment and scheduler are all set before the hub is built and
    // its channel started.
    setApplicationFolderForTests(m_appFolder->path());
    ZorvaWebSocketServer::setPortForTests(testServerPort());
    // Child processes inherit the environment, so a program the hub launches can learn the test
    // port from this variable.
    qputenv("FRONTEND_STANDIN_PORT", QByteArray::number(testServerPort()));
    m_scheduler.runs.clear();
    AutostartScheduler::setCurrent(&m_scheduler);
    m_hub = std::make_unique<ZorvaGXHubManager>();
    m_hub->startChannel();
    // The cases index m_clients[0] and m_clients[1], so init() fails unless both clients connect.
    QVERIFY(connectClients(2));
}

void tst_ZorvaGXHubManager::cleanup()
{
    m_clients.clear();
    m_hub.reset();
    // The server outlives the hub manager by design; each test starts with a fresh one.
    delete ZorvaWebSocketServer::instance();
    // No event loop turns between tests, so deleteLater() calls queued by the server and sockets
    // are carried out here, before the next init() listens again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Leaves no global pointer to this test's scheduler member once the test is over.
    AutostartScheduler::setCurrent(nullptr);
    setApplicationFolderForTests(QString());
    m_appFolder.reset();
}

// Adds count clients to the ones already held, then waits up to 10 seconds until every held
// client, old or new, is connected. It returns false on timeout.
bool tst_ZorvaGXHubManager::connectClients(int count)
{
    for (int i = 0; i < count; ++i)
        m_clients.push_back(std::make_unique<TestClient>());
    // qWaitFor keeps the event loop running while it polls, so the server in this same thread can
    // accept the connections.
    return QTest::qWaitFor(
        [this] {
            for (const auto &client : m_clients) {
                if (client->socket().state() != QAbstractSocket::ConnectedState)
                    return false;
            }
            return true;
        },
        10000);
}

void tst_ZorvaGXHubManager::textThatIsNotJsonGetsOneReplyOnEveryClient()
{
    // ignoreMessage also makes QtTest fail the case if the hub does not log this line for
    // unparsable text.
    QTest::ignoreMessage(QtDebugMsg, "JSON格式错误");
    const QList<QJsonObject> answers = m_clients[0]->answersTo("this is { not JSON");
    // Text that is not JSON gets classKey 0, an empty UUID and retCode 0.
    QCOMPARE(answers, QList<QJsonObject>{reply(0, "", 0)});
    // The other client sent nothing and still gets the same reply, exactly once.
    QTRY_COMPARE(m_clients[1]->received().size(), 2);
    // Only the first message on the second client is compared; the check on the size shows it
    // arrived once and not twice.
    QCOMPARE(m_clients[1]->received().at(0), reply(0, "", 0));
}

void tst_ZorvaGXHubManager::envelope_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QList<QJsonObject>>("expected");

    const QList<QJsonObject> nothing;
    // The rows follow the hub's envelope rules. An integer classKey above 255 gets retCode 0 with
    // its UUID echoed, or "" when the UUID is missing or not a string. Kind 13 and kinds at or
    // below 0 get nothing. A missing classKey, a classKey given as text, a fractional one such as
    // 300.5 (even though it is above 255) and a top-level array also get nothing.
    QTest::newRow("kind above 255")
        << QByteArray(R"({"classKey":300,"UUID":"a"})") << QList<QJsonObject>{reply(300, "a", 0)};
    QTest::newRow("kind 256 without UUID")
        << QByteArray(R"({"classKey":256})") << QList<QJsonObject>{reply(256, "", 0)};
    QTest::newRow("unknown kind 13") << QByteArray(R"({"classKey":13,"UUID":"a"})") << nothing;
    QTest::newRow("kind 0") << QByteArray(R"({"classKey":0,"UUID":"a"})") << nothing;
    QTest::newRow("negative kind") << QByteArray(R"({"classKey":-255,"UUID":"a"})") << nothing;
    QTest::newRow("no classKey") << QByteArray(R"({"UUID":"a"})") << nothing;
    QTest::newRow("classKey as text") << QByteArray(R"({"classKey":"300","UUID":"a"})") << nothing;
    QTest::newRow("fractional classKey")
        << QByteArray(R"({"classKey":300.5,"UUID":"a"})") << nothing;
    QTest::newRow("array at the top") << QByteArray(R"([{"classKey":300,"UUID":"a"}])") << nothing;
    QTest::newRow("UUID of another type")
        << QByteArray(R"({"classKey":300,"UUID":7})") << QList<QJsonObject>{reply(300, "", 0)};
}

void tst_ZorvaGXHubManager::envelope()
{
    QFETCH(QByteArray, request);
    QFETCH(QList<QJsonObject>, expected);

    // The whole reply list has to match, so an empty expected list means the request must stay
    // unanswered.
    QCOMPARE(m_clients[0]->answersTo(request), expected);
}

void tst_ZorvaGXHubManager::autostartState_data()
{
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<bool>("isPowerBoot");

    // Only a marker whose exact content is "1" reads as on. A trailing line end ("1\n") and an
    // empty file both read as off.
    QTest::newRow("on") << QByteArray("1") << true;
    QTest::newRow("off") << QByteArray("0") << false;
    QTest::newRow("on with a line end") << QByteArray("1\n") << false;
    QTest::newRow("empty") << QByteArray("") << false;
}

void tst_ZorvaGXHubManager::autostartState()
{
    QFETCH(QByteArray, marker);
    QFETCH(bool, isPowerBoot);

    // The marker is written after init() and still takes effect, so the hub reads it when the
    // request comes.
    QVERIFY(writeFile(m_appFolder->filePath("autostart"), marker));
    // classKey 21 answers with the state in isPowerBoot, and the reply carries no retCode.
    const QJsonObject expected{{"classKey", 21}, {"UUID", "s"}, {"isPowerBoot", isPowerBoot}};
    QCOMPARE(m_clients[0]->answersTo(R"({"classKey":21,"UUID":"s"})"),
             QList<QJsonObject>{expected});
}

void tst_ZorvaGXHubManager::setAutostartOnlyWhenItChanges()
{
    // A fresh install has no marker: switching off changes nothing.
    QTest::ignoreMessage(QtDebugMsg, "could't open autostart");
    // Every classKey 4 request gets retCode 1, whether or not the state changes. The scheduler is
    // run only when the requested state differs from the marker.
    QCOMPARE(m_clients[0]->answersTo(R"({"classKey":4,"UUID":"a","isPowerBoot":false})"),
             QList<QJsonObject>{reply(4, "a", 1)});
    QVERIFY(m_scheduler.runs.isEmpty());
    QVERIFY(!QFile::exists(m_appFolder->filePath("autostart")));

    // Going from off to on makes exactly one scheduler call, whose first argument is /create, and
    // writes "1" to the marker.
    QCOMPARE(m_clients[0]->answersTo(R"({"classKey":4,"UUID":"b","isPowerBoot":true})"),
             QList<QJsonObject>{reply(4, "b", 1)});
    QCOMPARE(m_scheduler.runs.size(), 1);
    QCOMPARE(m_scheduler.runs.at(0).first(), QString("/create"));
    QCOMPARE(readFile(m_appFolder->filePath("autostart")), QByteArray("1"));

    // Asking for the same state again leaves the count of scheduler calls at one.
    QCOMPARE(m_clients[0]->answersTo(R"({"classKey":4,"UUID":"c","isPowerBoot":true})"),
             QList<QJsonObject>{reply(4, "c", 1)});
    QCOMPARE(m_scheduler.runs.size(), 1);

    // A missing member reads as false.
    QCOMPARE(m_clients[0]->answersTo(R"({"classKey":4,"UUID":"d"})"),
             QList<QJsonObject>{reply(4, "d", 1)});
    // Going from on to off makes a second call, starting with /delete, and writes "0".
    QCOMPARE(m_scheduler.runs.size(), 2);
    QCOMPARE(m_scheduler.runs.at(1).first(), QString("/delete"));
    QCOMPARE(readFile(m_appFolder->filePath("autostart")), QByteArray("0"));
}

void tst_ZorvaGXHubManager::errorNoticeGoesToEveryClient_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QJsonObject>("expected");

    // classKey 23 is passed on to every client with only errorType and errorCode. Any UUID is
    // dropped, and a member that is missing or not an integer becomes 0, as the text "1" does in
    // the last row.
    QTest::newRow("second start") << QByteArray(R"({"classKey":23,"errorType":1,"errorCode":0})")
                                  << QJsonObject{
                                         {"classKey", 23}, {"errorCode", 0}, {"errorType", 1}};
    QTest::newRow("other codes, UUID dropped")
        << QByteArray(R"({"classKey":23,"UUID":"x","errorType":4,"errorCode":-2})")
        << QJsonObject{{"classKey", 23}, {"errorCode", -2}, {"errorType", 4}};
    QTest::newRow("members missing or mistyped")
        << QByteArray(R"({"classKey":23,"errorType":"1"})")
        << QJsonObject{{"classKey", 23}, {"errorCode", 0}, {"errorType", 0}};
}

void tst_ZorvaGXHubManager::errorNoticeGoesToEveryClient()
{
    QFETCH(QByteArray, request);
    QFETCH(QJsonObject, expected);

    QCOMPARE(m_clients[0]->answersTo(request), QList<QJsonObject>{expected});
    // The second client never sent this notice, yet it receives it as its first message.
    QTRY_COMPARE(m_clients[1]->received().size(), 2);
    QCOMPARE(m_clients[1]->received().at(0), expected);
}

void tst_ZorvaGXHubManager::startFrontEndWithoutFile()
{
    // classKey 254 looks for this executable in the application folder. When the file is absent
    // the hub logs the path and answers nothing, even though the request has no UUID.
    const QString path = m_appFolder->path() + "/Zorva Quellan Hub.exe";
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QString("not exist file: \"%1\"").arg(path)));
    QCOMPARE(m_clients[0]->answersTo(R"({"classKey":254})"), QList<QJsonObject>{});
}

void tst_ZorvaGXHubManager::startFrontEndStartsTheExecutable()
{
    // FRONTEND_STANDIN is copied under the front end's file name, so the hub finds and starts it.
    QVERIFY(QFile::copy(FRONTEND_STANDIN, m_appFolder->filePath("Zorva Quellan Hub.exe")));
    QCOMPARE(m_clients[0]->answersTo(R"({"classKey":254,"UUID":"f"})"), QList<QJsonObject>{});
    // The stand-in connects as a third client and ends when the server goes in cleanup().
    QTRY_VERIFY(QFile::exists(m_appFolder->filePath("frontend-started")));
    QTRY_VERIFY(QFile::exists(m_appFolder->filePath("frontend-received.txt")));
}

void tst_ZorvaGXHubManager::quitRepliesThenClosesTheChannel()
{
    // classKey 255 broadcasts retCode 1, emits ZorvaGXHubManagerCloseSystem once and then drops
    // every connection.
    QSignalSpy closeSystem(m_hub.get(), &ZorvaGXHubManager::ZorvaGXHubManagerCloseSystem);
    // The watch is on the client that sent nothing, to show that the close reaches all clients and
    // not only the sender.
    QSignalSpy disconnected(&m_clients[1]->socket(), &QWebSocket::disconnected);
    QTest::ignoreMessage(QtDebugMsg, "close system");
    m_clients[0]->sendText(R"({"classKey":255,"UUID":"q"})");

    QTRY_COMPARE(disconnected.size(), 1);
    QCOMPARE(closeSystem.size(), 1);
    // The reply reached both clients before their connections dropped.
    for (const auto &client : m_clients)
        QCOMPARE(client->received(), QList<QJsonObject>{reply(255, "q", 1)});
    QTRY_COMPARE(m_clients[0]->socket().state(), QAbstractSocket::UnconnectedState);
}

void tst_ZorvaGXHubManager::restartForUpdateStartsTheRestartTool()
{
    QVERIFY(QDir(m_appFolder->path()).mkpath("Ostrel"));
    const QString tool = m_appFolder->filePath("Ostrel/Ostrel.exe");
    // A shell script under the .exe name writes its arguments, each followed by '|', to an
    // arguments file next to it. This makes the argument list the hub passes visible.
    QVERIFY(writeFile(tool, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/arguments\"\n"));
    // QProcess can start the script only if it has the owner's execute permission.
    QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QSignalSpy closeSystem(m_hub.get(), &ZorvaGXHubManager::ZorvaGXHubManagerCloseSystem);
    QTest::ignoreMessage(QtDebugMsg, "close system");
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QString("启动: \"%1\"").arg(tool)));

    m_clients[0]->sendText(R"({"classKey":3,"UUID":"r"})");

    QTRY_COMPARE(closeSystem.size(), 1);
    // A single argument, GryphixHubUpdate, was passed, and the hub also closed the channel and
    // replied retCode 1 to the sender.
    QTRY_COMPARE(readFile(m_appFolder->filePath("Ostrel/arguments")),
                 QByteArray("GryphixHubUpdate|"));
    QTRY_COMPARE(m_clients[0]->socket().state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(m_clients[0]->received(), QList<QJsonObject>{reply(3, "r", 1)});
}

void tst_ZorvaGXHubManager::restartForUpdateWithoutRestartTool()
{
    const QString tool = m_appFolder->path() + "/Ostrel/Ostrel.exe";
    QSignalSpy closeSystem(m_hub.get(), &ZorvaGXHubManager::ZorvaGXHubManagerCloseSystem);
    // When the tool is missing, the start failure is logged with the path, and the close signal is
    // still emitted.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QString("could not start  \"%1\"").arg(tool)));
    m_clients[0]->sendText(R"({"classKey":3,"UUID":"r"})");
    QTRY_COMPARE(closeSystem.size(), 1);
}

void tst_ZorvaGXHubManager::closeSystemTwice()
{
    QSignalSpy closeSystem(m_hub.get(), &ZorvaGXHubManager::ZorvaGXHubManagerCloseSystem);
    // A second closeSystem() still returns true and emits the signal again.
    QVERIFY(m_hub->closeSystem());
    QVERIFY(m_hub->closeSystem());
    QCOMPARE(closeSystem.size(), 2);
    // Requests after the close are still handled, and nothing is sent.
    m_hub->WebSocketReceiveMessage(R"({"classKey":300,"UUID":"late"})");
    m_hub->reply(1, "late", 1);
    QTRY_COMPARE(m_clients[0]->socket().state(), QAbstractSocket::UnconnectedState);
    QVERIFY(m_clients[0]->received().isEmpty());
}

// A process started right after the close, such as Halvyn itself after an update, must be
// able to listen before the event loop has carried out any deletion.
void tst_ZorvaGXHubManager::closeSystemFreesThePortAtOnce()
{
    QVERIFY(m_hub->closeSystem());
    // No event loop runs between the close and this listen, so it succeeds only if closeSystem()
    // released the port synchronously.
    QTcpServer next;
    QVERIFY2(next.listen(QHostAddress::LocalHost, testServerPort()),
             qPrintable(next.errorString()));
}

void tst_ZorvaGXHubManager::progressIsSentOncePerWholePercent()
{
    // The percentage is offset*100/total in whole steps, and a message goes out only when it
    // differs from the last one sent for that updateUUID. For u1: 0 and 9 of 1000 both give 0 and
    // send nothing, 10 gives 1 and is sent, 19 stays at 1, and 1000 gives 100.
    m_hub->ZorvaGXHubUpdateAppPercent("Tessil", "u1", 0, 1000);
    m_hub->ZorvaGXHubUpdateAppPercent("Tessil", "u1", 9, 1000);
    m_hub->ZorvaGXHubUpdateAppPercent("Tessil", "u1", 10, 1000);
    m_hub->ZorvaGXHubUpdateAppPercent("Tessil", "u1", 19, 1000);
    m_hub->ZorvaGXHubUpdateAppPercent("Tessil", "u1", 1000, 1000);
    // A later transfer under the same updateUUID starts from the last percentage.
    m_hub->ZorvaGXHubUpdateAppPercent("Tessil", "u1", 1000, 1000);
    // A new updateUUID starts fresh, so u2 at 100 is sent although u1 has already reached 100.
    m_hub->ZorvaGXHubUpdateAppPercent("Tessil", "u2", 1000, 1000);
    // 5000000000 is beyond 32 bits; the expected 50 percent and the exact offset show no
    // truncation along the way.
    const qint64 large = Q_INT64_C(5000000000);
    m_hub->ZorvaGXHubUpdateAppPercent("Arenox", "u3", large / 2, large);

    const auto progress = [](const QString &appName, const QString &UUID, double offset,
                             double totalSize, int percent) {
        return QJsonObject{{"classKey", 18},         {"appName", appName}, {"offset", offset},
                           {"totalSize", totalSize}, {"percent", percent}, {"UUID", UUID}};
    };
    const QList<QJsonObject> expected{
        progress("Tessil", "u1", 10, 1000, 1), progress("Tessil", "u1", 1000, 1000, 100),
        progress("Tessil", "u2", 1000, 1000, 100), progress("Arenox", "u3", large / 2, large, 50)};
    // Only these four messages arrive, in the order the updates were made.
    QCOMPARE(m_clients[1]->answersTo("{}"), expected);
}

void tst_ZorvaGXHubManager::progressWithoutTotalIsDropped()
{
    // A total of 0 or below produces no message at all.
    m_hub->ZorvaGXHubUpdateAppPercent("Tessil", "u1", 10, 0);
    m_hub->ZorvaGXHubUpdateAppPercent("Tessil", "u1", 10, -1);
    QCOMPARE(m_clients[0]->answersTo("{}"), QList<QJsonObject>{});
}

void tst_ZorvaGXHubManager::finishAndErrorGiveResultMessages()
{
    // Both a finish and an error become classKey 19 carrying the code as result; only the error is
    // also logged with its code.
    QTest::ignoreMessage(QtDebugMsg, "[download] error  2");
    m_hub->ZorvaGXHubUpdateAppFinsh("Tessil", "u1", 1);
    m_hub->ZorvaGXHubUpdateAppError("Arenox", "u2", 2);
    const QList<QJsonObject> expected{
        {{"classKey", 19}, {"appName", "Tessil"}, {"result", 1}, {"UUID", "u1"}},
        {{"classKey", 19}, {"appName", "Arenox"}, {"result", 2}, {"UUID", "u2"}}};
    QCOMPARE(m_clients[0]->answersTo("{}"), expected);
}

void tst_ZorvaGXHubManager::endedAppIsReportedUnderItsCallbackUUID()
{
    m_hub->appLauncher().rememberLaunchedApp("cb-1", "Tessil");
    // The second call with the same key replaces the first, so the ended app is reported as
    // Arenox.
    m_hub->appLauncher().rememberLaunchedApp("cb-1", "Arenox");
    QProcess app;
    // The slot is connected to this QProcess as if the launcher had started it.
    connect(&app, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            &m_hub->appLauncher(), &AppLauncher::OnExternalProcessFinished);
    // The arguments are the whole key, so this one finds nothing.
    QTest::ignoreMessage(QtDebugMsg, "关闭程序出错  3");
    // Exit code 3 appears in the logged line when no entry matches.
    app.start("/bin/sh", {"-c", "exit 3", "cb-1"});
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(m_clients[0]->answersTo("{}"), QList<QJsonObject>{});

    QProcess launched;
    connect(&launched, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            &m_hub->appLauncher(), &AppLauncher::OnExternalProcessFinished);
    launched.start("/bin/true", {"cb-1"});
    QVERIFY(launched.waitForFinished(10000));
    // A match gives classKey 20 with the remembered app name and the key as UUID.
    const QJsonObject closed{{"classKey", 20}, {"appName", "Arenox"}, {"UUID", "cb-1"}};
    QCOMPARE(m_clients[0]->answersTo("{}"), QList<QJsonObject>{closed});
}

void tst_ZorvaGXHubManager::endedAppWithoutEntryIsOnlyLogged()
{
    QProcess app;
    connect(&app, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            &m_hub->appLauncher(), &AppLauncher::OnExternalProcessFinished);
    // An unknown key only logs the exit code, here 1 from /bin/false.
    QTest::ignoreMessage(QtDebugMsg, "关闭程序出错  1");
    app.start("/bin/false", {"cb-unknown"});
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(m_clients[0]->answersTo("{}"), QList<QJsonObject>{});
}

void tst_ZorvaGXHubManager::endedAppAfterCloseSystemIsNotReported()
{
    m_hub->appLauncher().rememberLaunchedApp("cb-1", "Tessil");
    // The entry still exists, but after the close the ended app produces no message.
    m_hub->closeSystem();
    QProcess app;
    connect(&app, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            &m_hub->appLauncher(), &AppLauncher::OnExternalProcessFinished);
    app.start("/bin/true", {"cb-1"});
    QVERIFY(app.waitForFinished(10000));
    QTRY_COMPARE(m_clients[0]->socket().state(), QAbstractSocket::UnconnectedState);
    QVERIFY(m_clients[0]->received().isEmpty());
}

// The list is looked for on disk once the event loop runs; requests that came before wait
// for it, and every request behind them waits too, so that answers keep their order.
void tst_ZorvaGXHubManager::requestsWaitForTheInstalledAppsInOrder()
{
    // This case needs its own hub, built after the files below exist, so it takes down what init()
    // set up in the same order as cleanup().
    m_clients.clear();
    m_hub.reset();
    delete ZorvaWebSocketServer::instance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QString folder = m_appFolder->path();
    // A has its executable at the top of its folder, C only in a bin subfolder, and B has none.
    QVERIFY(writeFile(folder + "/A/A.exe", "exe"));
    QVERIFY(writeFile(folder + "/C/bin/C.exe", "exe"));
    QJsonArray stored;
    for (const QString name : {"A", "B", "C"}) {
        stored.append(QJsonObject{
            {"appName", name}, {"appVersion", "1.0"}, {"appInstallPath", folder + "/" + name}});
    }
    QVERIFY(writeFile(folder + "/LocalVersion.json",
                      QJsonDocument(QJsonObject{{"versionList", stored}}).toJson()));
    // Keeps only the log lines of outgoing messages and names each by its UUID, so the test can
    // check the order of the two answers.
    const auto sent = [](const LogCapture &log) {
        QStringList lines = log.lines().filter(QRegularExpression("^ Send "));
        for (QString &line : lines)
            line = line.contains("uuid-first")    ? "list"
                   : line.contains("uuid-second") ? "lang"
                                                  : line;
        return lines;
    };

    LogCapture log(LogCapture::KeepDebugLines);
    m_hub = std::make_unique<ZorvaGXHubManager>();
    m_hub->startChannel();
    m_hub->WebSocketReceiveMessage(R"({"classKey":17,"UUID":"uuid-first"})");
    m_hub->WebSocketReceiveMessage(R"({"classKey":27,"UUID":"uuid-second"})");
    // Right after the two requests nothing has been sent, because the list is not yet loaded.
    QCOMPARE(sent(log), QStringList());

    // Once the event loop runs, both answers go out, with the list before the other one.
    QTRY_COMPARE(sent(log), (QStringList{"list", "lang"}));
    QVERIFY(connectClients(1));
    // A client is connected again only to read the list's content.
    const QList<QJsonObject> answers = m_clients[0]->answersTo(R"({"classKey":17,"UUID":"again"})");
    QCOMPARE(answers.size(), 1);
    // A and C are reported with status 1 and their stored version, since an executable was found,
    // C's inside bin. B has status 0 and an empty version.
    QCOMPARE(answers.first().value("versionList").toArray(),
             (QJsonArray{QJsonObject{{"appName", "A"}, {"status", 1}, {"appVersion", "1.0"}},
                         QJsonObject{{"appName", "B"}, {"status", 0}, {"appVersion", ""}},
                         QJsonObject{{"appName", "C"}, {"status", 1}, {"appVersion", "1.0"}}}));
}

// Builds a QCoreApplication with no GUI and runs every case.
QTEST_GUILESS_MAIN(tst_ZorvaGXHubManager)
#include "tst_zorvagxhubmanager.moc"
