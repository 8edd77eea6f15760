#include "accountservice.h"
#include "accountuserinfoprinter.h"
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

// What a result callback received; every callback must be called exactly once.
struct Outcome
{
    int calls = 0;
    ResponseResult result;

    ResultCallback callback()
    {
        return [this](const ResponseResult &result) {
            ++calls;
            this->result = result;
        };
    }
    int code(int skipUserData = 0) const
    {
        return ZorvaLoginManager::parseResponse(QString::fromUtf8(result.body), skipUserData).code;
    }
};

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
    return m_service.requests().last().toObject();
}

// Captcha tokens come from a generator seeded with the millisecond clock.
void tst_ZorvaLoginManager::waitForNextMillisecond()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > now);
}

Outcome tst_ZorvaLoginManager::loginAs(ZorvaLoginManager &manager, const QString &userName,
                                       const QString &password)
{
    Outcome outcome;
    manager.getCaptchaImage(0);
    manager.login(userName, password, "1234", outcome.callback());
    return outcome;
}

void tst_ZorvaLoginManager::loginSucceeds()
{
    m_service.addUser("ada@example.com", "secret", {{"nick_name", "Ada"}, {"vipLevel", "2"}});
    ZorvaLoginManager manager;
    QVERIFY(!manager.loggedIn());

    LogCapture log;
    manager.getCaptchaImage(0);
    const QString token = manager.captchaTokens()[0];
    Outcome outcome;
    manager.login("ada@example.com", "secret", "4321", outcome.callback());

    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.result.networkError, 0);
    QCOMPARE(outcome.code(), 0);
    QCOMPARE(lastRequest().value("endpoint").toString(), QString("user_login"));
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
    QCOMPARE(m_service.state().value("sessions").toObject().value(user.token).toString(),
             user.user_id);
    QCOMPARE(manager.getUserInfo(), user);

    // The body and the error code, separated by a space; the session token is not written.
    QVERIFY(anyLine(log.lines(), [&](const QString &line) {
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
    QVERIFY(failed.code() != 0);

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
    QCOMPARE(manager.logout(), result);

    QCOMPARE(manager.loggedIn(), result != 1 && logInFirst);
    QCOMPARE(manager.cachedUser(), user);
    QCOMPARE(manager.lastLoginReply(), reply);
    const QJsonArray requests = m_service.requests();
    if (result == 2) {
        QCOMPARE(requests.size(), requestsBefore);
        return;
    }
    QCOMPARE(requests.size(), requestsBefore + 1);
    const QJsonObject sent = requests.last().toObject();
    QCOMPARE(sent.value("endpoint").toString(), QString("logout"));
    QCOMPARE(sent.value("fields").toArray(),
             pairs({{"token", user.token}, {"user_id", user.user_id}}));
    QVERIFY(anyLine(log.lines(),
                    [](const QString &line) { return line.startsWith("Login response: "); }));
}

void tst_ZorvaLoginManager::captchaImageAndToken()
{
    ZorvaLoginManager manager;
    const QByteArray image = manager.getCaptchaImage(0);

    const QString token = manager.captchaTokens()[0];
    QVERIFY2(QRegularExpression("^[a-zA-Z]{16}$").match(token).hasMatch(), qPrintable(token));
    QVERIFY(image.startsWith("\x89PNG\r\n\x1a\n"));
    QVERIFY(image.contains('\0'));
    QVERIFY(image.endsWith("captcha:" + token.toLatin1()));

    const QJsonObject sent = lastRequest();
    QCOMPARE(sent.value("method").toString(), QString("GET"));
    QCOMPARE(sent.value("endpoint").toString(), QString("vcode"));
    QCOMPARE(sent.value("query").toObject().value("srandom").toString(), token);
    const QStringList headerNames = sent.value("headers").toObject().keys();
    QVERIFY(std::none_of(headerNames.cbegin(), headerNames.cend(),
                         [](const QString &name) { return name.endsWith("-mc"); }));
}

void tst_ZorvaLoginManager::captchaSlots_data()
{
    QTest::addColumn<int>("verifyType");
    for (int type = 0; type < ZorvaLoginManager::CaptchaTypeCount; ++type)
        QTest::addRow("type %d", type) << type;
}

void tst_ZorvaLoginManager::captchaSlots()
{
    QFETCH(int, verifyType);
    ZorvaLoginManager manager;
    manager.getCaptchaImage(verifyType);
    for (int type = 0; type < ZorvaLoginManager::CaptchaTypeCount; ++type)
        QCOMPARE(manager.captchaTokens()[type].isEmpty(), type != verifyType);
}

void tst_ZorvaLoginManager::newestCaptchaTokenIsSent()
{
    m_service.addUser("ada@example.com", "secret");
    ZorvaLoginManager manager;
    manager.getCaptchaImage(0);
    const QString first = manager.captchaTokens()[0];
    waitForNextMillisecond();
    manager.getCaptchaImage(0);
    const QString second = manager.captchaTokens()[0];
    QVERIFY(first != second);

    Outcome outcome;
    manager.login("ada@example.com", "secret", "1234", outcome.callback());
    QCOMPARE(lastRequest().value("form").toObject().value("srandom").toString(), second);
    QCOMPARE(outcome.code(), 0);
}

void tst_ZorvaLoginManager::loginWithoutCaptchaSendsEmptySrandom()
{
    m_service.addUser("ada@example.com", "secret");
    ZorvaLoginManager manager;
    Outcome outcome;
    manager.login("ada@example.com", "secret", "1234", outcome.callback());

    QCOMPARE(lastRequest().value("form").toObject().value("srandom").toString(), QString(""));
    QCOMPARE(outcome.code(), 1002);
    QVERIFY(!manager.loggedIn());
}

void tst_ZorvaLoginManager::captchaOutOfRangeIsRefused_data()
{
    QTest::addColumn<int>("verifyType");
    QTest::newRow("-1") << -1;
    QTest::newRow("5") << 5;
    QTest::newRow("int max") << std::numeric_limits<int>::max();
    QTest::newRow("int min") << std::numeric_limits<int>::min();
}

void tst_ZorvaLoginManager::captchaOutOfRangeIsRefused()
{
    QFETCH(int, verifyType);
    ZorvaLoginManager manager;
    LogCapture log;

    QVERIFY(manager.getCaptchaImage(verifyType).isEmpty());

    for (const QString &token : manager.captchaTokens())
        QVERIFY(token.isEmpty());
    QVERIFY(m_service.requests().isEmpty());
    QVERIFY(log.contains(QString("captcha verify type out of range  %1").arg(verifyType)));
}

void tst_ZorvaLoginManager::captchaNetworkErrorGivesErrorText()
{
    QVERIFY(m_service.setMode({{"mode", "http404"}}));
    ZorvaLoginManager manager;
    const QByteArray image = manager.getCaptchaImage(1);
    QVERIFY2(image.contains("Not Found"), image.constData());
    QVERIFY(!manager.captchaTokens()[1].isEmpty());
}

void tst_ZorvaLoginManager::registerByEmail()
{
    ZorvaLoginManager manager;
    manager.getCaptchaImage(1);
    const QString token = manager.captchaTokens()[1];
    Outcome outcome;
    manager.registerByEmail("bea@example.com", "pw1", "5678", outcome.callback());

    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.result.networkError, 0);
    QCOMPARE(outcome.code(1), 0);
    QCOMPARE(lastRequest().value("endpoint").toString(), QString("email_register_with_login"));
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
    manager.getCaptchaImage(1);
    waitForNextMillisecond();
    manager.getCaptchaImage(2);
    const QString phoneToken = manager.captchaTokens()[2];
    QVERIFY(phoneToken != manager.captchaTokens()[1]);

    Outcome outcome;
    manager.registerByPhone("13900000000", "pw2", "5678", outcome.callback());
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.code(1), 0);
    QCOMPARE(lastRequest().value("endpoint").toString(), QString("phone_register_with_login"));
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
    manager.getCaptchaImage(1);
    Outcome registered;
    manager.registerByEmail("cy@example.com", password, "1", registered.callback());
    QCOMPARE(registered.code(1), 0);

    // The service stored exactly what was typed, and a login with it succeeds.
    const QJsonArray users = m_service.state().value("users").toArray();
    QCOMPARE(users.size(), 1);
    QCOMPARE(users.at(0).toObject().value("password").toString(), password);
    QCOMPARE(loginAs(manager, "cy@example.com", password).code(), 0);
    QVERIFY(manager.loggedIn());
}

void tst_ZorvaLoginManager::smsCode()
{
    const QString phone = "13800000000";
    ZorvaLoginManager manager;
    Outcome sent;
    manager.sendSmsCode(phone, sent.callback());
    QCOMPARE(sent.calls, 1);
    QCOMPARE(sent.code(), 0);
    QCOMPARE(lastRequest().value("endpoint").toString(), QString("send_code"));
    QCOMPARE(lastRequest().value("fields").toArray(),
             pairs({{"areaCode", "86"}, {"lang", "zh_CN"}, {"phone", phone}, {"smsType", "2"}}));

    const QString code = m_service.state().value("smsCodes").toObject().value(phone).toString();
    QVERIFY(!code.isEmpty());
    Outcome wrong;
    manager.checkSmsCode(phone, code == "000000" ? "111111" : "000000", wrong.callback());
    QCOMPARE(wrong.code(), 1005);

    Outcome right;
    manager.checkSmsCode(phone, code, right.callback());
    QCOMPARE(right.calls, 1);
    QCOMPARE(right.code(), 0);
    QCOMPARE(lastRequest().value("endpoint").toString(), QString("check_code"));
    QCOMPARE(lastRequest().value("fields").toArray(),
             pairs({{"areaCode", "86"}, {"phone", phone}, {"smsCode", code}, {"smsType", "2"}}));
    QVERIFY(!manager.loggedIn());
}

QTEST_GUILESS_MAIN(tst_ZorvaLoginManager)
#include "tst_zorvaloginmanager.moc"
