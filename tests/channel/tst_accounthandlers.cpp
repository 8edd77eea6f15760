/*
 * Tests the hub's account message handlers end to end: a TestClient sends JSON over WebSocket to a
 * ZorvaGXHubManager, which forwards account requests over HTTP to an in-process AccountService
 * whose recorded requests, state and reply modes the tests read and set. initTestCase starts the
 * service, points the hub at it through an environment variable and chains the log sink's handler
 * with Qt Test's, so every log line also lands in one file that later tests scan. Each test gets a
 * fresh application folder and hub in init, and cleanup tears both down. Helpers fetch a captcha
 * before signing in, and whileHandling hooks the log so an action runs while a request waits on
 * the service.
 */
#include "accountservice.h"
#include "applicationfolder.h"
#include "logfilesink.h"
#include "testclient.h"
#include "testfiles.h"
#include "testport.h"
#include "zorvagxhubmanager.h"
#include "zorvawebsocketserver.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Appended to the per-test application folder path, so it must keep its leading slash; tests check
// whether this file exists to learn whether a log-in was stored.
const char LoginFileName[] = "/configurationpYq0xcMx538";
// Set to the account service's URL before each hub starts so its account requests reach that
// service; unreachableService points it at a closed port instead, and cleanup restores it.
const char ApiBaseVariable[] = "HALVYN_ACCOUNT_API_BASE";

// Both handlers are filled in initTestCase before logToBoth is installed, and logToBoth calls them
// without a null check.
QtMessageHandler s_testHandler = nullptr;
QtMessageHandler s_sinkHandler = nullptr;

// Set by whileHandling and cleared first in cleanup, so one test's hook can never fire during
// teardown or in a later test.
std::function<void(const QString &)> s_receivedHook;

// Every message goes into the program's log file, as in Halvyn, and on to Qt Test.
void logToBoth(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Each message reaches the sink first, then Qt Test, so the file holds every line the test
    // output shows.
    s_sinkHandler(type, context, message);
    s_testHandler(type, context, message);
    // Set and run on the main thread only; download workers log from threads of their own.
    if (s_receivedHook && QThread::currentThread() == QCoreApplication::instance()->thread())
        s_receivedHook(message);
}

// The answer shape most account kinds share; because QCOMPARE on QJsonObject compares whole
// objects, an answer with any extra or missing key fails.
QJsonObject genericReply(int classKey, const QString &UUID, int retCode)
{
    return {{"classKey", classKey}, {"UUID", UUID}, {"retCode", retCode}};
}

// The kind-22 message for a user as the stand-in service keeps it; an empty user gives the
// message for nobody signed in.
QJsonObject userInfoMessage(const QString &UUID, const QJsonObject &user = QJsonObject())
{
    // Maps the service's snake_case user fields to the message's camelCase ones; absent fields
    // become "" or false, which is how an empty user yields the nobody-signed-in message.
    return {{"classKey", 22},
            {"UUID", UUID},
            {"nickName", user.value("nick_name").toString()},
            {"active", user.value("active").toBool()},
            {"email", user.value("email").toString()},
            {"phoneNumber", user.value("register_phone").toString()},
            {"userID", user.value("user_id").toString()},
            {"areaCode", user.value("area_code").toString()},
            {"innerEmail", user.value("inner_email").toBool()}};
}

// Kind 9 with a fixed verifyCode; logOutAndLogIn and loginSurvivesRestart reuse it as kind 7 by
// overwriting classKey.
QJsonObject loginRequest(const QString &UUID, const QString &userName, const QString &password)
{
    return {{"classKey", 9},
            {"UUID", UUID},
            {"userName", userName},
            {"password", password},
            {"verifyCode", "1234"}};
}

// The stand-in's captcha image for a token.
QByteArray captchaImage(const QString &token)
{
    // Tests compare the base64 of this byte string with the verifyCode the hub relays, which
    // proves the hub passed the image for exactly this token through unchanged.
    return QByteArray::fromHex("89504e470d0a1a0a0000000d49484452ff80") +
           "captcha:" + token.toLatin1();
}

// The text of a QString as qDebug() quotes it.
QString unquoted(const QString &quoted)
{
    // Drops the first and last characters and keeps whatever follows each backslash, so
    // "{\"k\":1}" wrapped in quotes gives {"k":1}; input shorter than two characters gives an
    // empty string.
    QString text;
    for (int i = 1; i < quoted.size() - 1; ++i) {
        if (quoted.at(i) == '\\')
            ++i;
        text += quoted.at(i);
    }
    return text;
}

// Actions loginSurvivesRestart replays in order before restarting the hub, to see which of them
// leave a stored log-in behind.
enum class Step
{
    LogIn,
    RefusedLogIn,
    LogOut,
    LogInAgainAsOther
};

} // namespace

// Needed so QList<Step> can serve as a QTest data column in loginSurvivesRestart_data.
Q_DECLARE_METATYPE(QList<Step>)

class tst_AccountHandlers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void logIn_data();
    void logIn();
    void refusedLogInKeepsPreviousUser();
    void userInfo_data();
    void userInfo();
    void logOut_data();
    void logOut();
    void logOutAndLogIn_data();
    void logOutAndLogIn();
    void captcha_data();
    void captcha();
    void registration_data();
    void registration();
    void smsCodeSentAndChecked();
    void smsCodeFailures_data();
    void smsCodeFailures();
    void unreachableService();
    void otherRequestsAreAnsweredWhileAccountRequestWaits();
    void requestsArrivingTogetherAreNotHeldBackByAccountRequest();
    void quitWhileAccountRequestWaits();
    void clientLeavesWhileAccountRequestWaits();
    void manyRequestsAtAStalledServiceAreEachAnswered();
    void loginSurvivesRestart_data();
    void loginSurvivesRestart();
    void receivedPasswordsAreHiddenInLog_data();
    void receivedPasswordsAreHiddenInLog();
    void logFileHoldsNeitherPasswordNorToken();

private:
    void startHub();
    void stopHub();
    QString loginFile() const;
    QString captchaToken(int verifyType);
    int signIn(const QString &userName, const QString &password);
    QJsonObject askUserInfo();
    int requestCount(const QString &endpoint);
    QStringList logLines() const;
    void whileHandling(const QString &UUID, const std::function<void()> &action);

    // Started once for the whole run and reset in init, so users, recorded requests and modes
    // never leak from one test to the next.
    AccountService m_service;
    // Holds the single log file for the whole run; lines from every test accumulate there, so
    // tests filter by their own UUIDs or compare counts before and after.
    QTemporaryDir m_logFolder;
    // Replaced in init, so each test starts with no stored log-in file unless it writes one
    // itself.
    std::unique_ptr<QTemporaryDir> m_appFolder;
    std::unique_ptr<ZorvaGXHubManager> m_hub;
    std::unique_ptr<TestClient> m_client;
    // Never reset, so helper UUIDs stay unique across every call and every test.
    int m_nextUUID = 0;
};

void tst_AccountHandlers::initTestCase()
{
    // The service must run before its base URL is exported for the first hub to read.
    QVERIFY(m_service.start());
    qputenv(ApiBaseVariable, m_service.baseUrl().toUtf8());

    // The log sink writes into the application folder current at its first use.
    QVERIFY(m_logFolder.isValid());
    // The sink fixes its folder at first use, so the log folder is set before installLogHandler;
    // later folder changes leave the log file where it is.
    setApplicationFolderForTests(m_logFolder.path());
    // Installing nullptr hands back Qt Test's own handler, kept for logToBoth to forward to.
    s_testHandler = qInstallMessageHandler(nullptr);
    installLogHandler();
    // Replacing the handler again hands back the one installLogHandler set, which the QVERIFY
    // below checks is non-null.
    s_sinkHandler = qInstallMessageHandler(logToBoth);
    QVERIFY(s_sinkHandler);
    // Exactly one log file must exist, since logLines reads only the first file listed.
    QCOMPARE(QDir(m_logFolder.filePath("GXHub_Logs")).entryList(QDir::Files).size(), 1);
}

void tst_AccountHandlers::init()
{
    // After reset the service holds no recorded requests, which captcha relies on when it expects
    // zero or one of them.
    QVERIFY(m_service.reset());
    m_appFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appFolder->isValid());
    // Each test's login file lands in its own temporary folder, while the log stays in
    // m_logFolder.
    setApplicationFolderForTests(m_appFolder->path());
    ZorvaWebSocketServer::setPortForTests(testServerPort());
    startHub();
}

void tst_AccountHandlers::cleanup()
{
    // Cleared before the hub stops, because stopping it logs messages that could otherwise run a
    // pending action against a destroyed client.
    s_receivedHook = nullptr;
    stopHub();
    // Restores the real service URL in case unreachableService pointed it elsewhere.
    qputenv(ApiBaseVariable, m_service.baseUrl().toUtf8());
    // The folder path is cleared before its directory is deleted, so nothing keeps using a path
    // that no longer exists.
    setApplicationFolderForTests(QString());
    m_appFolder.reset();
}

void tst_AccountHandlers::startHub()
{
    // The channel starts before the client is made, so the client has a server to connect to.
    m_hub = std::make_unique<ZorvaGXHubManager>();
    m_hub->startChannel();
    m_client = std::make_unique<TestClient>();
    QVERIFY(m_client->waitConnected());
}

void tst_AccountHandlers::stopHub()
{
    // The client goes first so it disconnects while the server still exists.
    m_client.reset();
    m_hub.reset();
    // The server outlives the hub manager by design; every hub manager gets a fresh one.
    delete ZorvaWebSocketServer::instance();
    // Flushes deferred deletions so objects released with deleteLater are gone before the next hub
    // starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString tst_AccountHandlers::loginFile() const
{
    return m_appFolder->path() + LoginFileName;
}

// Fetches a captcha image of that type through Halvyn and gives the token it was fetched for.
QString tst_AccountHandlers::captchaToken(int verifyType)
{
    // The counter keeps this UUID distinct from every other request the client has sent.
    const QString UUID = QString("captcha-%1").arg(++m_nextUUID);
    const QJsonObject answer =
        m_client->ask({{"classKey", 8}, {"UUID", UUID}, {"verifyType", verifyType}}, 8, UUID);
    // The last recorded service request is taken to be this fetch; its srandom query value is the
    // token the hub generated.
    const QJsonArray requests = m_service.requests();
    const QString token =
        requests.last().toObject().value("query").toObject().value("srandom").toString();
    // An empty result tells callers the hub did not relay the service's image for that token;
    // callers wrap this in QVERIFY.
    if (answer.value("verifyCode").toString() != captchaImage(token).toBase64())
        return QString();
    return token;
}

int tst_AccountHandlers::signIn(const QString &userName, const QString &password)
{
    // -100 is a code no row expects, so a failed captcha fetch makes the caller's QCOMPARE fail.
    if (captchaToken(0).isEmpty())
        return -100;
    const QString UUID = QString("login-%1").arg(++m_nextUUID);
    // toInt(-100) also turns an answer without retCode into a failing value.
    return m_client->ask(loginRequest(UUID, userName, password), 9, UUID)
        .value("retCode")
        .toInt(-100);
}

QJsonObject tst_AccountHandlers::askUserInfo()
{
    const QString UUID = QString("info-%1").arg(++m_nextUUID);
    return m_client->ask({{"classKey", 22}, {"UUID", UUID}}, 22, UUID);
}

int tst_AccountHandlers::requestCount(const QString &endpoint)
{
    int count = 0;
    // Counts only this test's requests, because init resets the service's record.
    for (const QJsonValue &request : m_service.requests())
        count += request.toObject().value("endpoint").toString() == endpoint ? 1 : 0;
    return count;
}

QStringList tst_AccountHandlers::logLines() const
{
    const QDir logs(m_logFolder.filePath("GXHub_Logs"));
    // value(0) takes the only file initTestCase found; splitting on newlines leaves an empty last
    // entry after a trailing newline.
    const QString file = logs.filePath(logs.entryList(QDir::Files).value(0));
    return QString::fromUtf8(readFile(file)).split('\n');
}

// Runs action once the request with that UUID has arrived: the timer is set as the request
// is logged, before it is handled, so it fires while the request waits for the service.
void tst_AccountHandlers::whileHandling(const QString &UUID, const std::function<void()> &action)
{
    // The UUID pair as it appears inside the qDebug-quoted JSON, where every inner quote is
    // escaped with a backslash.
    const QString marker = QString(R"(\"UUID\":\"%1\")").arg(UUID);
    s_receivedHook = [marker, action](const QString &logged) {
        // Spaces are removed before matching, so spaced JSON also matches; the zero-delay timer
        // runs the action from the event loop, which turns while the hub waits for the HTTP reply.
        // The hook stays set until cleanup, so a second Recv line for the same UUID would run the
        // action again.
        if (logged.startsWith("Recv ") && QString(logged).remove(' ').contains(marker))
            QTimer::singleShot(0, action);
    };
}

void tst_AccountHandlers::logIn_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("fetchCaptcha");
    QTest::addColumn<QJsonObject>("mode");
    QTest::addColumn<int>("retCode");

    // An empty mode leaves the service's normal replies; the special user names choose a non-JSON
    // answer, HTTP 500 or a late answer.
    const QJsonObject normal;
    QTest::newRow("accepted") << "ada@example.com"
                              << "secret" << true << normal << 0;
    QTest::newRow("wrong password") << "ada@example.com"
                                    << "wrong" << true << normal << 1001;
    QTest::newRow("unknown user") << "bob@example.com"
                                  << "secret" << true << normal << 1001;
    QTest::newRow("no captcha fetched") << "ada@example.com"
                                        << "secret" << false << normal << 1002;
    QTest::newRow("answer not JSON") << "nonjson@standin"
                                     << "secret" << true << normal << -1;
    QTest::newRow("HTTP 500") << "http500@standin"
                              << "secret" << true << normal
                              << int(QNetworkReply::InternalServerError);
    QTest::newRow("no answer in time")
        << "late@standin"
        << "secret" << true << normal << int(QNetworkReply::OperationCanceledError);
    // The service starts answering but takes 4000 ms to finish, so the hub gives up with
    // OperationCanceledError even though part of the answer arrived in time.
    QTest::newRow("half an answer in time")
        << "ada@example.com"
        << "secret" << true
        << QJsonObject{{"mode", "partial"}, {"path", "user_login"}, {"delayMs", 4000}}
        << int(QNetworkReply::OperationCanceledError);
}

void tst_AccountHandlers::logIn()
{
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(bool, fetchCaptcha);
    QFETCH(QJsonObject, mode);
    QFETCH(int, retCode);

    m_service.addUser("ada@example.com", "secret");
    // The captcha fetch gives the hub a token to send along with the log-in.
    if (fetchCaptcha)
        QVERIFY(!captchaToken(0).isEmpty());
    if (!mode.isEmpty())
        QVERIFY(m_service.setMode(mode));

    // loginRequest UUIDs here are fixed strings, unlike the counter-based ones the helpers use.
    QCOMPARE(m_client->ask(loginRequest("login", userName, password), 9, "login"),
             genericReply(9, "login", retCode));
    // The login file is written only when the service accepts the log-in.
    QCOMPARE(QFile::exists(loginFile()), retCode == 0);
    // Every row, including the one with no captcha fetched, sends exactly one log-in request, so
    // the 1002 in that row comes back from the service.
    QCOMPARE(requestCount("user_login"), 1);
}

void tst_AccountHandlers::refusedLogInKeepsPreviousUser()
{
    const QJsonObject ada = m_service.addUser("ada@example.com", "secret");
    m_service.addUser("bob@example.com", "hunter2");
    QCOMPARE(signIn("ada@example.com", "secret"), 0);
    // Kept to compare byte for byte after the refused log-in.
    const QByteArray stored = readFile(loginFile());
    QVERIFY(!stored.isEmpty());

    // The refused log-in must change neither the signed-in user nor the stored file.
    QCOMPARE(signIn("bob@example.com", "wrong"), 1001);

    const QJsonObject answer = askUserInfo();
    QCOMPARE(answer, userInfoMessage(answer.value("UUID").toString(), ada));
    QCOMPARE(readFile(loginFile()), stored);
}

void tst_AccountHandlers::userInfo_data()
{
    QTest::addColumn<int>("classKey");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("answerUUID");

    // Kind 22 is answered under its own UUID; kind 5 is answered as a kind-22 message under its
    // callbackUUID.
    QTest::newRow("kind 22, signed in") << 22 << true << "request-uuid";
    QTest::newRow("kind 22, nobody signed in") << 22 << false << "request-uuid";
    QTest::newRow("kind 5, signed in") << 5 << true << "callback-uuid";
    QTest::newRow("kind 5, nobody signed in") << 5 << false << "callback-uuid";
}

void tst_AccountHandlers::userInfo()
{
    QFETCH(int, classKey);
    QFETCH(bool, signedIn);
    QFETCH(QString, answerUUID);

    const QJsonObject wei = m_service.addUser(
        "13800138000", "secret",
        {{"nick_name", "Wei"}, {"email", "wei@example.com"}, {"inner_email", true}});
    if (signedIn)
        QCOMPARE(signIn("13800138000", "secret"), 0);
    // Taken after the sign-in, so the later comparison shows the user-info answer made no service
    // request.
    const int requestsBefore = m_service.requests().size();

    m_client->send(
        {{"classKey", classKey}, {"UUID", "request-uuid"}, {"callbackUUID", "callback-uuid"}});
    QCOMPARE(m_client->waitFor(22, answerUUID),
             userInfoMessage(answerUUID, signedIn ? wei : QJsonObject()));

    // Signed in, the client has also received the captcha and log-in answers; otherwise only the
    // user-info answer.
    QCOMPARE(m_client->received().size(), signedIn ? 3 : 1);
    QCOMPARE(m_service.requests().size(), requestsBefore);
}

void tst_AccountHandlers::logOut_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QJsonObject>("mode");
    QTest::addColumn<int>("retCode");
    QTest::addColumn<bool>("stillSignedIn");

    const QJsonObject normal;
    // Codes seen here: 1 logged out, 2 nobody signed in, 0 refused or unreadable answer, 3 HTTP
    // failure or timeout; every failure keeps the user signed in.
    QTest::newRow("signed in") << true << normal << 1 << false;
    QTest::newRow("nobody signed in") << false << normal << 2 << false;
    QTest::newRow("service refuses")
        << true << QJsonObject{{"mode", "reply"}, {"path", "logout"}, {"body", R"({"code":7})"}}
        << 0 << true;
    QTest::newRow("answer not JSON")
        << true << QJsonObject{{"mode", "nonjson"}, {"path", "logout"}} << 0 << true;
    QTest::newRow("HTTP 500") << true << QJsonObject{{"mode", "http500"}, {"path", "logout"}} << 3
                              << true;
    QTest::newRow("no answer in time")
        << true << QJsonObject{{"mode", "late"}, {"path", "logout"}} << 3 << true;
}

void tst_AccountHandlers::logOut()
{
    QFETCH(bool, signedIn);
    QFETCH(QJsonObject, mode);
    QFETCH(int, retCode);
    QFETCH(bool, stillSignedIn);

    const QJsonObject ada = m_service.addUser("ada@example.com", "secret");
    if (signedIn)
        QCOMPARE(signIn("ada@example.com", "secret"), 0);
    if (!mode.isEmpty())
        QVERIFY(m_service.setMode(mode));

    QCOMPARE(m_client->ask({{"classKey", 6}, {"UUID", "logout"}}, 6, "logout"),
             genericReply(6, "logout", retCode));

    // With nobody signed in the hub answers 2 without contacting the service.
    QCOMPARE(requestCount("logout"), signedIn ? 1 : 0);
    QCOMPARE(QFile::exists(loginFile()), stillSignedIn);
    const QJsonObject answer = askUserInfo();
    QCOMPARE(answer,
             userInfoMessage(answer.value("UUID").toString(), stillSignedIn ? ada : QJsonObject()));
}

void tst_AccountHandlers::logOutAndLogIn_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QJsonObject>("logoutMode");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("answerUUID");
    QTest::addColumn<int>("retCode");
    QTest::addColumn<QString>("userAfter");
    QTest::addColumn<bool>("loginFileKept");

    const QJsonObject normal;
    const QJsonObject refused{{"mode", "reply"}, {"path", "logout"}, {"body", R"({"code":7})"}};
    const QJsonObject failing{{"mode", "http500"}, {"path", "logout"}};
    // Kind 7 logs out and then logs in; when the log-out cannot go through, the answer comes under
    // the callback UUID and no log-in is sent, otherwise under the request UUID.
    QTest::newRow("nobody signed in") << false << normal << "bob@example.com"
                                      << "hunter2"
                                      << "callback" << 2 << "" << false;
    QTest::newRow("log-out refused") << true << refused << "bob@example.com"
                                     << "hunter2"
                                     << "callback" << 0 << "ada" << true;
    QTest::newRow("log-out fails") << true << failing << "bob@example.com"
                                   << "hunter2"
                                   << "callback" << 3 << "ada" << true;
    QTest::newRow("signed in again as another user") << true << normal << "bob@example.com"
                                                     << "hunter2"
                                                     << "request" << 0 << "bob" << false;
    QTest::newRow("new log-in refused") << true << normal << "bob@example.com"
                                        << "wrong"
                                        << "request" << 1001 << "" << false;
    QTest::newRow("new log-in answer not JSON") << true << normal << "nonjson@standin"
                                                << "x"
                                                << "request" << -1 << "" << false;
}

void tst_AccountHandlers::logOutAndLogIn()
{
    QFETCH(bool, signedIn);
    QFETCH(QJsonObject, logoutMode);
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(QString, answerUUID);
    QFETCH(int, retCode);
    QFETCH(QString, userAfter);
    QFETCH(bool, loginFileKept);

    // Keys match the userAfter column; "" is not a key, so value() gives an empty object, the
    // nobody-signed-in message.
    const QMap<QString, QJsonObject> users{
        {"ada", m_service.addUser("ada@example.com", "secret")},
        {"bob", m_service.addUser("bob@example.com", "hunter2")}};
    if (signedIn)
        QCOMPARE(signIn("ada@example.com", "secret"), 0);
    // Fetched after any sign-in so the new log-in has a fresh captcha token.
    QVERIFY(!captchaToken(0).isEmpty());
    if (!logoutMode.isEmpty())
        QVERIFY(m_service.setMode(logoutMode));
    // Counted after the sign-in, so only the log-in kind 7 sends is measured.
    const int loginsBefore = requestCount("user_login");

    QJsonObject request = loginRequest("request", userName, password);
    // Overwriting classKey and adding callbackUUID turns the log-in request into kind 7.
    request.insert("classKey", 7);
    request.insert("callbackUUID", "callback");
    QCOMPARE(m_client->ask(request, 7, answerUUID), genericReply(7, answerUUID, retCode));

    const bool loginSent = answerUUID == "request";
    QCOMPARE(requestCount("user_login"), loginsBefore + (loginSent ? 1 : 0));
    // Only one of the two UUIDs may be answered.
    QCOMPARE(m_client->indexOf(7, loginSent ? "callback" : "request"), -1);
    const QJsonObject answer = askUserInfo();
    QCOMPARE(answer, userInfoMessage(answer.value("UUID").toString(), users.value(userAfter)));
    // A log-in made here is not stored, and the stored one of a session that ended is gone.
    QCOMPARE(QFile::exists(loginFile()), loginFileKept);
}

void tst_AccountHandlers::captcha_data()
{
    QTest::addColumn<int>("verifyType");
    QTest::addColumn<bool>("fetched");

    // Types 0 to 4 go to the service; any other type is answered at once with an empty verifyCode
    // and no service request.
    QTest::newRow("0, log-in") << 0 << true;
    QTest::newRow("1, registration by e-mail") << 1 << true;
    QTest::newRow("2, registration by phone") << 2 << true;
    QTest::newRow("3") << 3 << true;
    QTest::newRow("4") << 4 << true;
    QTest::newRow("5") << 5 << false;
    QTest::newRow("-1") << -1 << false;
    QTest::newRow("1000") << 1000 << false;
}

void tst_AccountHandlers::captcha()
{
    QFETCH(int, verifyType);
    QFETCH(bool, fetched);

    const QJsonObject answer = m_client->ask(
        {{"classKey", 8}, {"UUID", "captcha"}, {"verifyType", verifyType}}, 8, "captcha");

    const QJsonArray requests = m_service.requests();
    // Reset in init leaves only this fetch in the record, so the count is exactly 0 or 1.
    QCOMPARE(requests.size(), fetched ? 1 : 0);
    const QString token =
        requests.isEmpty()
            ? QString()
            : requests.first().toObject().value("query").toObject().value("srandom").toString();
    const QString image = fetched ? QString::fromLatin1(captchaImage(token).toBase64()) : "";
    QCOMPARE(answer, (QJsonObject{{"classKey", 8},
                                  {"UUID", "captcha"},
                                  {"verifyType", verifyType},
                                  {"verifyCode", image}}));
    if (fetched)
        QCOMPARE(token.size(), 16);
}

void tst_AccountHandlers::registration_data()
{
    QTest::addColumn<int>("registerType");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<int>("captchaType");
    QTest::addColumn<int>("retCode");
    QTest::addColumn<QString>("endpoint");

    const QString byEmail = "email_register_with_login";
    const QString byPhone = "phone_register_with_login";
    // registerType 0 goes to the e-mail endpoint and any other value to the phone one; captchaType
    // must match, 1 for e-mail and 2 for phone, or the service answers 1002. Network failures and
    // timeouts answer 404 here, unlike other kinds.
    QTest::newRow("by e-mail") << 0 << "new@example.com" << 1 << 0 << byEmail;
    QTest::newRow("by phone") << 1 << "13900139000" << 2 << 0 << byPhone;
    QTest::newRow("by phone, any type but 0") << 7 << "13900139000" << 2 << 0 << byPhone;
    QTest::newRow("account exists") << 0 << "ada@example.com" << 1 << 1003 << byEmail;
    QTest::newRow("captcha of the other kind") << 0 << "new@example.com" << 2 << 1002 << byEmail;
    QTest::newRow("answer not JSON") << 0 << "nonjson@standin" << 1 << -1 << byEmail;
    QTest::newRow("HTTP 500") << 0 << "http500@standin" << 1 << 404 << byEmail;
    QTest::newRow("no answer in time") << 1 << "late@standin" << 2 << 404 << byPhone;
}

void tst_AccountHandlers::registration()
{
    QFETCH(int, registerType);
    QFETCH(QString, userName);
    QFETCH(int, captchaType);
    QFETCH(int, retCode);
    QFETCH(QString, endpoint);

    m_service.addUser("ada@example.com", "secret");
    // The captcha of the given type must be fetched first so the hub has a token for the
    // registration.
    QVERIFY(!captchaToken(captchaType).isEmpty());

    const QJsonObject request{{"classKey", 10},       {"UUID", "register"},
                              {"userName", userName}, {"password", "pa55word"},
                              {"verifyCode", "q9Zm"}, {"registerType", registerType}};
    QCOMPARE(m_client->ask(request, 10, "register"), (QJsonObject{{"classKey", 10},
                                                                  {"UUID", "register"},
                                                                  {"registerType", registerType},
                                                                  {"retCode", retCode}}));

    // Exactly one registration request reaches the endpoint that registerType selects.
    QCOMPARE(requestCount(endpoint), 1);
    // Registering does not sign the new user in.
    const QJsonObject answer = askUserInfo();
    QCOMPARE(answer, userInfoMessage(answer.value("UUID").toString()));
    QVERIFY(!QFile::exists(loginFile()));
}

void tst_AccountHandlers::smsCodeSentAndChecked()
{
    QCOMPARE(m_client->ask({{"classKey", 11}, {"UUID", "send"}, {"phoneNumber", "13800138000"}}, 11,
                           "send"),
             genericReply(11, "send", 0));
    // The code is read from the service's state, as a client would receive it by SMS.
    const QString code =
        m_service.state().value("smsCodes").toObject().value("13800138000").toString();
    // Codes are six characters long.
    QCOMPARE(code.size(), 6);

    const QJsonObject check{
        {"classKey", 12}, {"UUID", "check"}, {"phoneNumber", "13800138000"}, {"verifyCode", code}};
    QCOMPARE(m_client->ask(check, 12, "check"), genericReply(12, "check", 0));
}

void tst_AccountHandlers::smsCodeFailures_data()
{
    QTest::addColumn<int>("classKey");
    QTest::addColumn<QString>("phoneNumber");
    QTest::addColumn<QString>("verifyCode");
    QTest::addColumn<int>("retCode");

    // 1007 for sending without a number; 1005 for checking a code never sent; -1 for an unreadable
    // answer; network failures keep their QNetworkReply codes.
    QTest::newRow("send without number") << 11 << ""
                                         << "" << 1007;
    QTest::newRow("send, no answer in time") << 11 << "late@standin"
                                             << "" << int(QNetworkReply::OperationCanceledError);
    QTest::newRow("send, HTTP 500") << 11 << "http500@standin"
                                    << "" << int(QNetworkReply::InternalServerError);
    QTest::newRow("check, no code sent") << 12 << "13800138000"
                                         << "123456" << 1005;
    QTest::newRow("check, answer not JSON") << 12 << "nonjson@standin"
                                            << "123456" << -1;
    QTest::newRow("check, no answer in time")
        << 12 << "late@standin"
        << "123456" << int(QNetworkReply::OperationCanceledError);
}

void tst_AccountHandlers::smsCodeFailures()
{
    QFETCH(int, classKey);
    QFETCH(QString, phoneNumber);
    QFETCH(QString, verifyCode);
    QFETCH(int, retCode);

    const QJsonObject request{{"classKey", classKey},
                              {"UUID", "sms"},
                              {"phoneNumber", phoneNumber},
                              {"verifyCode", verifyCode}};
    // Every row shares one request shape; the verifyCode field is sent even for kind 11.
    QCOMPARE(m_client->ask(request, classKey, "sms"), genericReply(classKey, "sms", retCode));
}

// Every account request against a service that refuses the connection.
void tst_AccountHandlers::unreachableService()
{
    // The hub is stopped first so the new one starts with the changed URL.
    stopHub();
    // Listening and then closing frees a local port with nothing behind it, so connections to it
    // are refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    qputenv(ApiBaseVariable, QString("http://127.0.0.1:%1").arg(port).toUtf8());
    startHub();

    const int refused = QNetworkReply::ConnectionRefusedError;
    QCOMPARE(m_client->ask(loginRequest("login", "ada@example.com", "secret"), 9, "login"),
             genericReply(9, "login", refused));
    QVERIFY(!QFile::exists(loginFile()));
    // A failed registration answers 404, as in registration's HTTP 500 and timeout rows.
    QCOMPARE(m_client->ask({{"classKey", 10}, {"UUID", "register"}, {"registerType", 1}}, 10,
                           "register"),
             (QJsonObject{
                 {"classKey", 10}, {"UUID", "register"}, {"registerType", 1}, {"retCode", 404}}));
    QCOMPARE(m_client->ask({{"classKey", 11}, {"UUID", "send"}}, 11, "send"),
             genericReply(11, "send", refused));
    QCOMPARE(m_client->ask({{"classKey", 12}, {"UUID", "check"}}, 12, "check"),
             genericReply(12, "check", refused));
    // Nobody is signed in, so the log-out is answered with 2 without trying the service.
    QCOMPARE(m_client->ask({{"classKey", 6}, {"UUID", "logout"}}, 6, "logout"),
             genericReply(6, "logout", 2));
    // The failure's text takes the image's place.
    const QJsonObject captcha =
        m_client->ask({{"classKey", 8}, {"UUID", "captcha"}, {"verifyType", 0}}, 8, "captcha");
    // verifyCode carries base64 text as always, here of the error string.
    QCOMPARE(QByteArray::fromBase64(captcha.value("verifyCode").toString().toLatin1()),
             QByteArray("Connection refused"));
}

// The front end's next requests are answered while a log-in waits for a slow service.
void tst_AccountHandlers::otherRequestsAreAnsweredWhileAccountRequestWaits()
{
    m_service.addUser("ada@example.com", "secret");
    QVERIFY(!captchaToken(0).isEmpty());
    // The service holds the log-in's answer for 1.5 s while the other requests are sent.
    QVERIFY(m_service.setMode({{"mode", "late"}, {"path", "user_login"}, {"delayMs", 1500}}));

    // Both requests go out only after the log-in has been received, so they arrive while it waits.
    whileHandling("slow", [this] {
        m_client->send({{"classKey", 27}, {"UUID", "language"}});
        m_client->send({{"classKey", 17}, {"UUID", "list"}});
    });
    m_client->send(loginRequest("slow", "ada@example.com", "secret"));

    QCOMPARE(m_client->waitFor(9, "slow"), genericReply(9, "slow", 0));
    const int login = m_client->indexOf(9, "slow");
    // Both answers come before the log-in's, showing the waiting request does not block the hub's
    // event loop.
    QVERIFY(m_client->indexOf(27, "language") >= 0);
    QVERIFY(m_client->indexOf(27, "language") < login);
    QVERIFY(m_client->indexOf(17, "list") >= 0);
    QVERIFY(m_client->indexOf(17, "list") < login);
}

// Texts that arrive in one network read are handed over back to back, as the server does for
// frames that are already buffered; the ones behind a waiting log-in are still answered first.
void tst_AccountHandlers::requestsArrivingTogetherAreNotHeldBackByAccountRequest()
{
    m_service.addUser("ada@example.com", "secret");
    QVERIFY(!captchaToken(0).isEmpty());
    QVERIFY(m_service.setMode({{"mode", "late"}, {"path", "user_login"}, {"delayMs", 1500}}));

    // Calling OnReceiveMessage twice without returning to the event loop mimics two frames that
    // arrived in one read.
    ZorvaWebSocketServer *server = ZorvaWebSocketServer::instance();
    const auto text = [](const QJsonObject &message) {
        // Compact JSON, as a client sends it.
        return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    };
    server->OnReceiveMessage(text(loginRequest("together", "ada@example.com", "secret")));
    server->OnReceiveMessage(text({{"classKey", 27}, {"UUID", "behind"}}));

    QCOMPARE(m_client->waitFor(9, "together"), genericReply(9, "together", 0));
    QVERIFY(m_client->indexOf(27, "behind") >= 0);
    // The request queued behind the log-in is still answered first.
    QVERIFY(m_client->indexOf(27, "behind") < m_client->indexOf(9, "together"));
}

// A quit that arrives while a log-in waits closes the system under the waiting request; the
// log-in still ends cleanly and its user is kept, though its answer can no longer be sent.
void tst_AccountHandlers::quitWhileAccountRequestWaits()
{
    m_service.addUser("ada@example.com", "secret");
    QVERIFY(!captchaToken(0).isEmpty());
    QVERIFY(m_service.setMode({{"mode", "late"}, {"path", "user_login"}, {"delayMs", 1000}}));

    // The log file holds lines from earlier tests, so the deletion count is taken now and compared
    // after the quit.
    const int deletedServers = logLines().filter(QRegularExpression("delete websocket$")).size();
    whileHandling("waiting", [this] { m_client->send({{"classKey", 255}, {"UUID", "quit"}}); });
    m_client->send(loginRequest("waiting", "ada@example.com", "secret"));
    // Kind 255 is answered with retCode 1 before the system closes.
    QCOMPARE(m_client->waitFor(255, "quit"), genericReply(255, "quit", 1));

    // The log-in still completes after its 1000 ms delay and stores the user, within the 10 s
    // timeout.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(loginFile()), 10000);
    // The log-in's own answer never reaches the client, because the server is gone by then.
    QCOMPARE(m_client->indexOf(9, "waiting"), -1);
    // The server is deleted all the same, without waiting for the log-in.
    QTRY_COMPARE(logLines().filter(QRegularExpression("delete websocket$")).size(),
                 deletedServers + 1);
}

// A client that goes away while its log-in waits: the log-in still ends cleanly, and the
// others are still served.
void tst_AccountHandlers::clientLeavesWhileAccountRequestWaits()
{
    m_service.addUser("ada@example.com", "secret");
    QVERIFY(!captchaToken(0).isEmpty());
    QVERIFY(m_service.setMode({{"mode", "late"}, {"path", "user_login"}, {"delayMs", 1000}}));
    // A second client connected beforehand, to see that service continues after the first leaves.
    TestClient other;
    QVERIFY(other.waitConnected());

    // The action destroys the first client; send below runs before the zero-delay timer fires, so
    // the request goes out first.
    whileHandling("leaving", [this] { m_client.reset(); });
    m_client->send(loginRequest("leaving", "ada@example.com", "secret"));
    // The remaining client receives the log-in's answer.
    QCOMPARE(other.waitFor(9, "leaving"), genericReply(9, "leaving", 0));
    QVERIFY(QFile::exists(loginFile()));
    QCOMPARE(other.ask({{"classKey", 27}, {"UUID", "still"}}, 27, "still").value("UUID"),
             QJsonValue("still"));
}

// Forty requests at a service that holds every answer for 1.5 s: eight are sent at a time and
// the others wait their turn, so the last are answered some 7.5 s after they arrived. Each
// still gets its service's answer, because its 3000 ms count from when it is sent, and
// Halvyn answers the front end's other requests at once meanwhile.
void tst_AccountHandlers::manyRequestsAtAStalledServiceAreEachAnswered()
{
    QVERIFY(m_service.setMode({{"mode", "late"}, {"path", "send_code"}, {"delayMs", 1500}}));
    constexpr int count = 40;
    for (int index = 0; index < count; ++index) {
        // Forty distinct numbers, 13800000000 to 13800000039, each under its own UUID.
        m_client->send({{"classKey", 11},
                        {"UUID", QString("sms-%1").arg(index)},
                        {"phoneNumber", QString::number(13800000000LL + index)}});
    }
    // Both quick requests are answered while all forty SMS requests still wait.
    const QJsonObject language =
        m_client->ask({{"classKey", 27}, {"UUID", "language"}}, 27, "language");
    QCOMPARE(language.value("UUID"), QJsonValue("language"));
    const QJsonObject list = m_client->ask({{"classKey", 17}, {"UUID", "list"}}, 17, "list");
    QCOMPARE(list.value("UUID"), QJsonValue("list"));
    QVERIFY(m_client->ofKind(11).isEmpty());

    // Five rounds of eight at 1.5 s each come to some 7.5 s, well inside the 30 s timeout.
    QTRY_COMPARE_WITH_TIMEOUT(m_client->ofKind(11).size(), count, 30000);
    for (int index = 0; index < count; ++index) {
        const QString UUID = QString("sms-%1").arg(index);
        // about() returns every kind-11 message for that UUID, so each request must be answered
        // exactly once.
        QCOMPARE(m_client->about(11, UUID), QList<QJsonObject>{genericReply(11, UUID, 0)});
    }
    QCOMPARE(requestCount("send_code"), count);
}

void tst_AccountHandlers::loginSurvivesRestart_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<bool>("signedIn");

    // Only a stored log-in that no later step ended survives; a re-login as another user through
    // kind 7 leaves nothing stored.
    QTest::newRow("after a log-in") << QList<Step>{Step::LogIn} << true;
    QTest::newRow("after a refused log-in") << QList<Step>{Step::LogIn, Step::RefusedLogIn} << true;
    QTest::newRow("after a log-out") << QList<Step>{Step::LogIn, Step::LogOut} << false;
    QTest::newRow("after a re-login") << QList<Step>{Step::LogIn, Step::LogInAgainAsOther} << false;
    QTest::newRow("never signed in") << QList<Step>{} << false;
}

void tst_AccountHandlers::loginSurvivesRestart()
{
    QFETCH(QList<Step>, steps);
    QFETCH(bool, signedIn);

    const QJsonObject ada = m_service.addUser("ada@example.com", "secret",
                                              {{"nick_name", "Ada"}, {"inner_email", true}});
    m_service.addUser("bob@example.com", "hunter2");
    for (const Step step : steps) {
        switch (step) {
        case Step::LogIn:
            QCOMPARE(signIn("ada@example.com", "secret"), 0);
            break;
        case Step::RefusedLogIn:
            QCOMPARE(signIn("ada@example.com", "wrong"), 1001);
            break;
        case Step::LogOut:
            // Signed in, a log-out answers 1.
            QCOMPARE(m_client->ask({{"classKey", 6}, {"UUID", "logout"}}, 6, "logout"),
                     genericReply(6, "logout", 1));
            break;
        case Step::LogInAgainAsOther: {
            QVERIFY(!captchaToken(0).isEmpty());
            QJsonObject request = loginRequest("relogin", "bob@example.com", "hunter2");
            // No callbackUUID is set, and the log-out succeeds, so the answer comes under the
            // request UUID.
            request.insert("classKey", 7);
            QCOMPARE(m_client->ask(request, 7, "relogin"), genericReply(7, "relogin", 0));
            break;
        }
        }
    }

    // The hub restarts in the same application folder, so only what it stored on disk carries
    // over.
    stopHub();
    startHub();
    const int requestsBefore = m_service.requests().size();
    const QJsonObject answer = askUserInfo();
    QCOMPARE(answer,
             userInfoMessage(answer.value("UUID").toString(), signedIn ? ada : QJsonObject()));
    // No service request was made, so a signed-in answer can only come from the stored log-in.
    QCOMPARE(m_service.requests().size(), requestsBefore);
}

void tst_AccountHandlers::receivedPasswordsAreHiddenInLog_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");

    // Logged lines are compact JSON with keys in sorted order, and every password value at any
    // depth, of any type, becomes "***"; keys written with escapes are matched once decoded. A
    // message with no password key is logged exactly as sent, spaces included, and text that is
    // not JSON still has the value after "password" masked.
    QTest::newRow("log-in request")
        << R"({"classKey":9,"UUID":"log-1","userName":"ada@example.com","password":"Clear-Secret-1","verifyCode":"1"})"
        << R"({"UUID":"log-1","classKey":9,"password":"***","userName":"ada@example.com","verifyCode":"1"})";
    QTest::newRow("nested, in arrays and not a string")
        << R"({"classKey":300,"UUID":"log-2","password":12345.5,"a":{"password":"Clear-Secret-2","b":[{"password":["Clear-Secret-3"]}]}})"
        << R"({"UUID":"log-2","a":{"b":[{"password":"***"}],"password":"***"},"classKey":300,"password":"***"})";
    QTest::newRow("key written with escapes")
        << R"({"classKey":300,"UUID":"log-3","pass\u0077ord":"Clear-Secret-4"})"
        << R"({"UUID":"log-3","classKey":300,"password":"***"})";
    QTest::newRow("array at the top") << R"([{"UUID":"log-4","password":"Clear-Secret-5"}])"
                                      << R"([{"UUID":"log-4","password":"***"}])";
    QTest::newRow("no password, kept as sent")
        << R"({ "classKey" : 300, "UUID" : "log-5", "passwordHint" : "kept" })"
        << R"({ "classKey" : 300, "UUID" : "log-5", "passwordHint" : "kept" })";
    // A request cut off or malformed carries its password all the same.
    QTest::newRow("not JSON, password still hidden") << R"(log-6 {"password":"not parsed")"
                                                     << R"(log-6 {"password":"***")";
}

void tst_AccountHandlers::receivedPasswordsAreHiddenInLog()
{
    QFETCH(QString, message);
    QFETCH(QString, logged);

    // This password matches the first row, so its log-in succeeds with the password as sent.
    m_service.addUser("ada@example.com", "Clear-Secret-1");
    QVERIFY(!captchaToken(0).isEmpty());
    // The character after the first "log-", such as 6 for "log-6 {…", identifies this row's Recv
    // line.
    const QString marker = QString(message).section("log-", 1).left(1);
    // Raw text lets malformed and non-object messages be sent.
    m_client->sendText(message);
    // Its answer shows that the message before it has been received and logged.
    QCOMPARE(m_client->ask({{"classKey", 27}, {"UUID", "after"}}, 27, "after").value("classKey"),
             QJsonValue(27));

    QStringList recvLines;
    for (const QString &line : logLines()) {
        // "Recv  \"" is the prefix plus qDebug's separating space and opening quote; at + 6 starts
        // at that quote, which unquoted strips along with the closing one.
        const int at = line.indexOf("Recv  \"");
        if (at >= 0 && line.contains("log-" + marker))
            recvLines << unquoted(line.mid(at + 6));
    }
    // Exactly one Recv line for this message, in its masked form.
    QCOMPARE(recvLines, QStringList{logged});
    // The message itself is handled as sent: the log-in goes out with the real password.
    if (message.contains("\"classKey\":9"))
        QCOMPARE(m_client->waitFor(9, "log-1"), genericReply(9, "log-1", 0));
}

// Neither the password a client sends nor the session token the service answers reaches the
// log file; the lines still show that the exchange happened.
void tst_AccountHandlers::logFileHoldsNeitherPasswordNorToken()
{
    const QString password = "Only-In-Memory-7";
    const QJsonObject ada = m_service.addUser("ada@example.com", password);
    QCOMPARE(signIn("ada@example.com", password), 0);
    // The service keys sessions by token; after one sign-in there is exactly one.
    const QStringList sessions = m_service.state().value("sessions").toObject().keys();
    QCOMPARE(sessions.size(), 1);
    const QString token = sessions.first();
    QCOMPARE(m_client->ask({{"classKey", 6}, {"UUID", "logout"}}, 6, "logout"),
             genericReply(6, "logout", 1));

    const QStringList lines = logLines();
    // Every line of the run's log is checked, not just this test's.
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(password), qPrintable(line));
        QVERIFY2(!line.contains(token), qPrintable(line));
    }
    const QString userId = ada.value("user_id").toString();
    // Some line must show the token masked next to the user's id, so the masking did not drop the
    // exchange itself.
    QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) {
        return line.contains(R"(\"token\":\"***\")") && line.contains(userId) &&
               line.endsWith("\" 0");
    }));
    QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.contains("Login response: ") && line.endsWith("\" 0");
    }));
}

// Runs the tests under a QCoreApplication, which the event-loop waits above need.
QTEST_GUILESS_MAIN(tst_AccountHandlers)
#include "tst_accounthandlers.moc"
