/*
 * Tests the login manager's requests, state changes and callbacks against a local account service
 * that records every request and can be switched to fail, delay or answer with a fixed body. Each
 * test starts with a reset service and a new temporary application folder, and the service is
 * reached through an environment variable set in initTestCase. The recorded requests carry their
 * endpoint, fields, form, query and headers; lastRequest and pairs compare them with the expected
 * lists, which are given in name order. The helpers from accountwait.h drive one captcha fetch or
 * one callback-taking call to its end and count how often the callback ran. Login and logout
 * state, captcha token slots, registration, SMS codes, and the timing and dropping of callbacks
 * are covered.
 */
#include "accountservice.h"
#include "accountuserinfoprinter.h"
#include "accountwait.h"
#include "applicationfolder.h"
#include "logcapture.h"
#include "zorvaloginmanager.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>

namespace {

// Builds a [[name, value], ...] array in the order given; it is compared as a whole array, so
// order and duplicates count.
QJsonArray pairs(std::initializer_list<std::pair<QString, QString>> fields)
{
    QJsonArray result;
    for (const auto &field : fields)
        result.append(QJsonArray{field.first, field.second});
    return result;
}

bool anyLine(const QStringList &lines, const std::function<bool(const QString &)> &match)
{
    return std::any_of(lines.cbegin(), lines.cend(), match);
}

} // namespace

class tst_ZorvaLoginManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginSucceeds();
    void refusedLoginKeepsPreviousUser();
    void failedLogin_data();
    void failedLogin();
    void logout_data();
    void logout();
    void captchaImageAndToken();
    void captchaSlots_data();
    void captchaSlots();
    void newestCaptchaTokenIsSent();
    void loginWithoutCaptchaSendsEmptySrandom();
    void captchaOutOfRangeIsRefused_data();
    void captchaOutOfRangeIsRefused();
    void captchaNetworkErrorGivesErrorText();
    void registerByEmail();
    void registerByPhone();
    void passwordRoundTrip_data();
    void passwordRoundTrip();
    void smsCode();
    void callbackComesLaterAndOnce_data();
    void callbackComesLaterAndOnce();
    void destroyedContextDropsCallback();
    void destroyedManagerDropsCallback();

private:
    QJsonObject lastRequest();
    void waitForNextMillisecond();
    Outcome loginAs(ZorvaLoginManager &manager, const QString &userName, const QString &password);

    AccountService m_service;
    std::unique_ptr<QTemporaryDir> m_appFolder;
};

void tst_ZorvaLoginManager::initTestCase()
{
    QVERIFY(m_service.start());
    qputenv("HALVYN_ACCOUNT_API_BASE", m_service.baseUrl().toUtf8());
}

void tst_ZorvaLoginManager::init()
{
    QVERIFY(m_service.reset());
    m_appFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appFolder->isValid());
    setApplicationFolderForTests(m_appFolder->path());
}

void tst_ZorvaLoginManager::cleanup()
{
    setApplicationFolderForTests(QString());
    m_appFolder.reset();
}

QJsonObject tst_ZorvaLoginManager::lastRequest()
{
    // There must be at least one recorded request before this is called.
    return m_service.requests().last().toObject();
}

// Captcha tokens come from a generator seeded with the millisecond clock.
void tst_ZorvaLoginManager::waitForNextMillisecond()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Polls until the clock has moved on, so the next captcha fetch draws a different token.
    QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > now);
}

Outcome tst_ZorvaLoginManager::loginAs(ZorvaLoginManager &manager, const QString &userName,
                                       const QString &password)
{
    // Fetches a type 0 captcha first so the login carries a token, and sends the fixed code
    // "1234".
    awaitCaptchaImage(manager, 0);
    return awaitOutcome([&](const QObject *context, const ResultCallback &callback) {
        manager.login(userName, password, "1234", context, callback);
    });
}

void tst_ZorvaLoginManager::loginSucceeds()
{
    m_service.addUser("ada@example.com", "secret", {{"nick_name", "Ada"}, {"vipLevel", "2"}});
    ZorvaLoginManager manager;
    QVERIFY(!manager.loggedIn());

    LogCapture log;
    awaitCaptchaImage(manager, 0);
    // Read before the login, so it can be compared with the srandom field that was sent.
    const QString token = manager.captchaTokens()[0];
    const Outcome outcome =
        awaitOutcome([&](const QObject *context, const ResultCallback &callback) {
            manager.login("ada@example.com", "secret", "4321", context, callback);
        });

    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.result.networkError, 0);
    QCOMPARE(outcome.code(), 0);
    QCOMPARE(lastRequest().value("endpoint").toString(), QString("user_login"));
    // areaCode "86" is added by the manager, not passed by the caller.
    QCOMPARE(lastRequest().value("fields").toArray(), pairs({{"areaCode", "86"},
                                                             {"password", "secret"},
                                                             {"srandom", token},
                                                             {"userName", "ada@example.com"},
                                                             {"verificationCode", "4321"}}));

    QVERIFY(manager.loggedIn());
    QCOMPARE(manager.lastLoginReply(), outcome.result.body);
    const AccountUserInfo user = manager.cachedUser();
    QCOMPARE(user.nick_name, QString("Ada"));
    QCOMPARE(user.email, QString("ada@example.com"));
    QCOMPARE(user.vipLevel, QString("2"));
    QVERIFY(user.active);
    QCOMPARE(user.validity, 2592000);
    // The service's session table maps this token to the user's id, so the token was issued by the
    // service.
    QCOMPARE(m_service.state().value("sessions").toObject().value(user.token).toString(),
             user.user_id);
    QCOMPARE(manager.getUserInfo(), user);

    // The body and the error code, separated by a space; the session token is not written.
    QVERIFY(anyLine(log.lines(), [&](const QString &line) {
        // The logged body is escaped JSON with the token masked as "***", followed by a quote, a
        // space and error code 0.
        return line.contains(R"(\"token\":\"***\")") && line.contains(user.user_id) &&
               line.endsWith("\" 0");
    }));
    QVERIFY(!anyLine(log.lines(), [&](const QString &line) { return line.contains(user.token); }));
}

void tst_ZorvaLoginManager::refusedLoginKeepsPreviousUser()
{
    m_service.addUser("ada@example.com", "secret");
    ZorvaLoginManager manager;
    QCOMPARE(loginAs(manager, "ada@example.com", "secret").code(), 0);
    const AccountUserInfo ada = manager.cachedUser();

    // A wrong password is answered whole with code 1001: the earlier user and the login stay, but
    // the refusal body replaces the last login reply.
    const Outcome refused = loginAs(manager, "ada@example.com", "wrong");
    QCOMPARE(refused.calls, 1);
    QCOMPARE(refused.result.networkError, 0);
    QCOMPARE(refused.code(), 1001);
    QVERIFY(manager.loggedIn());
    QCOMPARE(manager.cachedUser(), ada);
    QCOMPARE(manager.lastLoginReply(), refused.result.body);
}

void tst_ZorvaLoginManager::failedLogin_data()
{
    QTest::addColumn<bool>("loggedInBefore");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("networkError");

    // http500 and partial give a network error; nonjson arrives whole, so there is no network
    // error but the login still fails.
    QTest::newRow("HTTP 500 while logged in") << true << "http500" << true;
    QTest::newRow("HTTP 500 while logged out") << false << "http500" << true;
    QTest::newRow("half an answer in time") << true << "partial" << true;
    QTest::newRow("not JSON while logged in") << true << "nonjson" << false;
    QTest::newRow("not JSON while logged out") << false << "nonjson" << false;
}

void tst_ZorvaLoginManager::failedLogin()
{
    QFETCH(bool, loggedInBefore);
    QFETCH(QString, mode);
    QFETCH(bool, networkError);

    m_service.addUser("ada@example.com", "secret");
    ZorvaLoginManager manager;
    if (loggedInBefore)
        QCOMPARE(loginAs(manager, "ada@example.com", "secret").code(), 0);
    const AccountUserInfo userBefore = manager.cachedUser();
    const QByteArray replyBefore = manager.lastLoginReply();

    QVERIFY(m_service.setMode({{"mode", mode}, {"path", "user_login"}}));
    const Outcome failed = loginAs(manager, "ada@example.com", "secret");
    QCOMPARE(failed.calls, 1);
    QCOMPARE(failed.result.networkError != 0, networkError);
    // Every row must count as a failed login, whether or not the network failed.
    QVERIFY(failed.code() != 0);

    // A failed login leaves the state just as it was before.
    QCOMPARE(manager.loggedIn(), loggedInBefore);
    QCOMPARE(manager.cachedUser(), userBefore);
    // Only a reply that arrived whole replaces the last login reply.
    QCOMPARE(manager.lastLoginReply(), networkError ? replyBefore : failed.result.body);
}

void tst_ZorvaLoginManager::logout_data()
{
    QTest::addColumn<bool>("logInFirst");
    QTest::addColumn<QJsonObject>("mode");
    QTest::addColumn<int>("result");

    const QJsonObject normal;
    // Result codes as these rows expect them: 2 when nobody is logged in and no request is sent, 1
    // when accepted, 0 when refused or not JSON, and 3 for HTTP 500 or no answer in time.
    QTest::newRow("nobody logged in") << false << normal << 2;
    QTest::newRow("accepted") << true << normal << 1;
    QTest::newRow("refused") << true
                             << QJsonObject{{"mode", "reply"},
                                            {"path", "logout"},
                                            {"body", R"({"code":1006,"message":"no"})"}}
                             << 0;
    QTest::newRow("HTTP 500") << true << QJsonObject{{"mode", "http500"}, {"path", "logout"}} << 3;
    QTest::newRow("no answer in time")
        << true << QJsonObject{{"mode", "late"}, {"path", "logout"}} << 3;
    QTest::newRow("not JSON") << true << QJsonObject{{"mode", "nonjson"}, {"path", "logout"}} << 0;
}

void tst_ZorvaLoginManager::logout()
{
    QFETCH(bool, logInFirst);
    QFETCH(QJsonObject, mode);
    QFETCH(int, result);

    m_service.addUser("ada@example.com", "secret");
    ZorvaLoginManager manager;
    if (logInFirst)
        QCOMPARE(loginAs(manager, "ada@example.com", "secret").code(), 0);
    const AccountUserInfo user = manager.cachedUser();
    const QByteArray reply = manager.lastLoginReply();
    const int requestsBefore = m_service.requests().size();
    if (!mode.isEmpty())
        QVERIFY(m_service.setMode(mode));

    LogCapture log;
    QCOMPARE(awaitLogout(manager), result);

    // Only result 1 logs out; in every case the cached user and the last login reply stay
    // unchanged.
    QCOMPARE(manager.loggedIn(), result != 1 && logInFirst);
    QCOMPARE(manager.cachedUser(), user);
    QCOMPARE(manager.lastLoginReply(), reply);
    const QJsonArray requests = m_service.requests();
    // Result 2 must not reach the service at all.
    if (result == 2) {
        QCOMPARE(requests.size(), requestsBefore);
        return;
    }
    QCOMPARE(requests.size(), requestsBefore + 1);
    const QJsonObject sent = requests.last().toObject();
    QCOMPARE(sent.value("endpoint").toString(), QString("logout"));
    QCOMPARE(sent.value("fields").toArray(),
             pairs({{"token", user.token}, {"user_id", user.user_id}}));
    // Even the logout answer is logged with the "Login response: " prefix.
    QVERIFY(anyLine(log.lines(),
                    [](const QString &line) { return line.startsWith("Login response: "); }));
}

void tst_ZorvaLoginManager::captchaImageAndToken()
{
    ZorvaLoginManager manager;
    const QByteArray image = awaitCaptchaImage(manager, 0);

    const QString token = manager.captchaTokens()[0];
    // The token must be exactly 16 ASCII letters.
    QVERIFY2(QRegularExpression("^[a-zA-Z]{16}$").match(token).hasMatch(), qPrintable(token));
    QVERIFY(image.startsWith("\x89PNG\r\n\x1a\n"));
    QVERIFY(image.contains('\0'));
    QVERIFY(image.endsWith("captcha:" + token.toLatin1()));

    const QJsonObject sent = lastRequest();
    QCOMPARE(sent.value("method").toString(), QString("GET"));
    QCOMPARE(sent.value("endpoint").toString(), QString("vcode"));
    QCOMPARE(sent.value("query").toObject().value("srandom").toString(), token);
    const QStringList headerNames = sent.value("headers").toObject().keys();
    // The captcha GET must send no header whose name ends in "-mc".
    QVERIFY(std::none_of(headerNames.cbegin(), headerNames.cend(),
                         [](const QString &name) { return name.endsWith("-mc"); }));
}

void tst_ZorvaLoginManager::captchaSlots_data()
{
    QTest::addColumn<int>("verifyType");
    // One row per slot, from 0 to CaptchaTypeCount - 1.
    for (int type = 0; type < ZorvaLoginManager::CaptchaTypeCount; ++type)
        QTest::addRow("type %d", type) << type;
}

void tst_ZorvaLoginManager::captchaSlots()
{
    QFETCH(int, verifyType);
    ZorvaLoginManager manager;
    awaitCaptchaImage(manager, verifyType);
    // Only the requested slot gets a token; all the others stay empty.
    for (int type = 0; type < ZorvaLoginManager::CaptchaTypeCount; ++type)
        QCOMPARE(manager.captchaTokens()[type].isEmpty(), type != verifyType);
}

void tst_ZorvaLoginManager::newestCaptchaTokenIsSent()
{
    m_service.addUser("ada@example.com", "secret");
    ZorvaLoginManager manager;
    awaitCaptchaImage(manager, 0);
    const QString first = manager.captchaTokens()[0];
    waitForNextMillisecond();
    awaitCaptchaImage(manager, 0);
    const QString second = manager.captchaTokens()[0];
    QVERIFY(first != second);

    const Outcome outcome =
        awaitOutcome([&](const QObject *context, const ResultCallback &callback) {
            manager.login("ada@example.com", "secret", "1234", context, callback);
        });
    // The login sends the newer token from slot 0, not the first one.
    QCOMPARE(lastRequest().value("form").toObject().value("srandom").toString(), second);
    QCOMPARE(outcome.code(), 0);
}

void tst_ZorvaLoginManager::loginWithoutCaptchaSendsEmptySrandom()
{
    m_service.addUser("ada@example.com", "secret");
    ZorvaLoginManager manager;
    const Outcome outcome =
        awaitOutcome([&](const QObject *context, const ResultCallback &callback) {
            manager.login("ada@example.com", "secret", "1234", context, callback);
        });

    // Without a captcha, srandom is sent as an empty string, the service refuses with 1002, and
    // the manager stays logged out.
    QCOMPARE(lastRequest().value("form").toObject().value("srandom").toString(), QString(""));
    QCOMPARE(outcome.code(), 1002);
    QVERIFY(!manager.loggedIn());
}

void tst_ZorvaLoginManager::captchaOutOfRangeIsRefused_data()
{
    QTest::addColumn<int>("verifyType");
    QTest::newRow("-1") << -1;
    QTest::newRow("5") << 5;
    // 5 and both extremes of int must be refused the same way as -1.
    QTest::newRow("int max") << std::numeric_limits<int>::max();
    QTest::newRow("int min") << std::numeric_limits<int>::min();
}

void tst_ZorvaLoginManager::captchaOutOfRangeIsRefused()
{
    QFETCH(int, verifyType);
    ZorvaLoginManager manager;
    LogCapture log;

    // A refused type gives an empty image, fills no slot and sends no request.
    QVERIFY(awaitCaptchaImage(manager, verifyType).isEmpty());

    for (const QString &token : manager.captchaTokens())
        QVERIFY(token.isEmpty());
    QVERIFY(m_service.requests().isEmpty());
    // The expected log text has two spaces before the number.
    QVERIFY(log.contains(QString("captcha verify type out of range  %1").arg(verifyType)));
}

void tst_ZorvaLoginManager::captchaNetworkErrorGivesErrorText()
{
    // Every path answers 404, so the error text comes back in place of the image bytes.
    QVERIFY(m_service.setMode({{"mode", "http404"}}));
    ZorvaLoginManager manager;
    const QByteArray image = awaitCaptchaImage(manager, 1);
    QVERIFY2(image.contains("Not Found"), image.constData());
    // The slot 1 token stays set even though the fetch failed.
    QVERIFY(!manager.captchaTokens()[1].isEmpty());
}

void tst_ZorvaLoginManager::registerByEmail()
{
    ZorvaLoginManager manager;
    awaitCaptchaImage(manager, 1);
    const QString token = manager.captchaTokens()[1];
    const Outcome outcome =
        awaitOutcome([&](const QObject *context, const ResultCallback &callback) {
            manager.registerByEmail("bea@example.com", "pw1", "5678", context, callback);
        });

    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.result.networkError, 0);
    QCOMPARE(outcome.code(1), 0);
    QCOMPARE(lastRequest().value("endpoint").toString(), QString("email_register_with_login"));
    // confirmPassword repeats the password, and subscription is always "true".
    QCOMPARE(lastRequest().value("fields").toArray(), pairs({{"confirmPassword", "pw1"},
                                                             {"email", "bea@example.com"},
                                                             {"password", "pw1"},
                                                             {"srandom", token},
                                                             {"subscription", "true"},
                                                             {"verificationCode", "5678"}}));
    // Registration does not log in, even though the service's reply carries a user.
    QVERIFY(!manager.loggedIn());
    QVERIFY(manager.lastLoginReply().isEmpty());
    QCOMPARE(manager.getUserInfo(), AccountUserInfo());
}

void tst_ZorvaLoginManager::registerByPhone()
{
    ZorvaLoginManager manager;
    awaitCaptchaImage(manager, 1);
    waitForNextMillisecond();
    awaitCaptchaImage(manager, 2);
    const QString phoneToken = manager.captchaTokens()[2];
    // After the clock moves on, slot 2 gets its own token, which differs from slot 1.
    QVERIFY(phoneToken != manager.captchaTokens()[1]);

    const Outcome outcome =
        awaitOutcome([&](const QObject *context, const ResultCallback &callback) {
            manager.registerByPhone("13900000000", "pw2", "5678", context, callback);
        });
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.code(1), 0);
    QCOMPARE(lastRequest().value("endpoint").toString(), QString("phone_register_with_login"));
    // The phone number is sent in the field named "email".
    QCOMPARE(lastRequest().value("fields").toArray(), pairs({{"confirmPassword", "pw2"},
                                                             {"email", "13900000000"},
                                                             {"password", "pw2"},
                                                             {"srandom", phoneToken},
                                                             {"subscription", "true"},
                                                             {"verificationCode", "5678"}}));
    QVERIFY(!manager.loggedIn());
}

void tst_ZorvaLoginManager::passwordRoundTrip_data()
{
    QTest::addColumn<QString>("password");
    // Each row holds characters that have a meaning in form encoding, so they must reach the
    // service unchanged through encoding and decoding.
    QTest::newRow("form separators") << "a&b=c";
    QTest::newRow("plus and space") << "a+b c";
    QTest::newRow("percent escapes") << "%41%2B%";
    QTest::newRow("everything") << " &=+%&userName=x ";
    QTest::newRow("unicode") << "密码 ü";
}

void tst_ZorvaLoginManager::passwordRoundTrip()
{
    QFETCH(QString, password);
    ZorvaLoginManager manager;
    awaitCaptchaImage(manager, 1);
    const Outcome registered =
        awaitOutcome([&](const QObject *context, const ResultCallback &callback) {
            manager.registerByEmail("cy@example.com", password, "1", context, callback);
        });
    QCOMPARE(registered.code(1), 0);

    // The service stored exactly what was typed, and a login with it succeeds.
    const QJsonArray users = m_service.state().value("users").toArray();
    // init reset the service, so the only user is the one just registered.
    QCOMPARE(users.size(), 1);
    QCOMPARE(users.at(0).toObject().value("password").toString(), password);
    QCOMPARE(loginAs(manager, "cy@example.com", password).code(), 0);
    QVERIFY(manager.loggedIn());
}

void tst_ZorvaLoginManager::smsCode()
{
    const QString phone = "13800000000";
    ZorvaLoginManager manager;
    const Outcome sent = awaitOutcome([&](const QObject *context, const ResultCallback &callback) {
        manager.sendSmsCode(phone, context, callback);
    });
    QCOMPARE(sent.calls, 1);
    QCOMPARE(sent.code(), 0);
    QCOMPARE(lastRequest().value("endpoint").toString(), QString("send_code"));
    QCOMPARE(lastRequest().value("fields").toArray(),
             pairs({{"areaCode", "86"}, {"lang", "zh_CN"}, {"phone", phone}, {"smsType", "2"}}));

    const QString code = m_service.state().value("smsCodes").toObject().value(phone).toString();
    QVERIFY(!code.isEmpty());
    const Outcome wrong = awaitOutcome([&](const QObject *context, const ResultCallback &callback) {
        // Picks a code that is sure to differ from the real one, which the service refuses with
        // 1005.
        manager.checkSmsCode(phone, code == "000000" ? "111111" : "000000", context, callback);
    });
    QCOMPARE(wrong.code(), 1005);

    const Outcome right = awaitOutcome([&](const QObject *context, const ResultCallback &callback) {
        manager.checkSmsCode(phone, code, context, callback);
    });
    QCOMPARE(right.calls, 1);
    QCOMPARE(right.code(), 0);
    QCOMPARE(lastRequest().value("endpoint").toString(), QString("check_code"));
    QCOMPARE(lastRequest().value("fields").toArray(),
             pairs({{"areaCode", "86"}, {"phone", phone}, {"smsCode", code}, {"smsType", "2"}}));
    // Checking an SMS code does not log in.
    QVERIFY(!manager.loggedIn());
}

void tst_ZorvaLoginManager::callbackComesLaterAndOnce_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("log-in") << "log-in";
    QTest::newRow("log-out, nobody logged in") << "log-out";
    QTest::newRow("captcha") << "captcha";
    QTest::newRow("captcha, type refused") << "refused captcha";
    QTest::newRow("SMS code, service unreachable") << "unreachable";
}

// A caller may rely on its own call having returned before its callback runs, whether the
// outcome needs the network or not.
void tst_ZorvaLoginManager::callbackComesLaterAndOnce()
{
    QFETCH(QString, operation);
    if (operation == "unreachable")
        qputenv("HALVYN_ACCOUNT_API_BASE", "http://127.0.0.1:1");
    ZorvaLoginManager manager;
    qputenv("HALVYN_ACCOUNT_API_BASE", m_service.baseUrl().toUtf8());
    const QObject context;
    int calls = 0;
    const ResultCallback counted = [&calls](const ResponseResult &) {
        ++calls;
    };
    if (operation == "log-in")
        manager.login("ada@example.com", "secret", "1234", &context, counted);
    else if (operation == "log-out")
        manager.logout(&context, [&calls](int result) { calls += result == 2 ? 1 : 100; });
    else if (operation == "unreachable")
        manager.sendSmsCode("13800000000", &context, counted);
    else
        manager.getCaptchaImage(operation == "captcha" ? 0 : 5, &context,
                                [&calls](const QByteArray &) { ++calls; });

    // The callback must not run during the call itself, even for outcomes that need no network.
    QCOMPARE(calls, 0);
    QTRY_COMPARE(calls, 1);
    // After the transport is idle and one more pass of events, there must still be exactly one
    // call.
    QTRY_COMPARE(manager.transport().inFlight(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(calls, 1);
}

// The outcome still reaches the manager's state; only the caller that went away is not told.
void tst_ZorvaLoginManager::destroyedContextDropsCallback()
{
    m_service.addUser("ada@example.com", "secret");
    ZorvaLoginManager manager;
    awaitCaptchaImage(manager, 0);
    QVERIFY(m_service.setMode({{"mode", "late"}, {"path", "user_login"}, {"delayMs", 300}}));
    auto context = std::make_unique<QObject>();
    int calls = 0;
    manager.login("ada@example.com", "secret", "1234", context.get(),
                  [&calls](const ResponseResult &) { ++calls; });
    // The context is destroyed while the login's answer is held back for 300 ms.
    context.reset();

    QTRY_COMPARE(manager.transport().inFlight(), 0);
    QCOMPARE(calls, 0);
    // The login still takes effect on the manager.
    QVERIFY(manager.loggedIn());
}

void tst_ZorvaLoginManager::destroyedManagerDropsCallback()
{
    QVERIFY(m_service.setMode({{"mode", "late"}, {"path", "send_code"}, {"delayMs", 300}}));
    const QObject context;
    int calls = 0;
    auto manager = std::make_unique<ZorvaLoginManager>();
    manager->sendSmsCode("13800000001", &context, [&calls](const ResponseResult &) { ++calls; });
    // Waits until the service has the request, so it is in flight when the manager is destroyed.
    QTRY_COMPARE(m_service.requests().size(), 1);
    manager.reset();

    // A second request with the same delay, sent later, is answered after the first would be.
    ZorvaLoginManager witness;
    const Outcome witnessed =
        awaitOutcome([&](const QObject *witnessContext, const ResultCallback &callback) {
            witness.sendSmsCode("13800000002", witnessContext, callback);
        });
    QCOMPARE(witnessed.code(), 0);
    // By the time the witness has its answer, the first request has been answered too, so zero
    // calls means it was dropped.
    QCOMPARE(calls, 0);
}

QTEST_GUILESS_MAIN(tst_ZorvaLoginManager)
#include "tst_zorvaloginmanager.moc"
