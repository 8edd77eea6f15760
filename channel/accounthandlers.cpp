/*
 * Handles account requests arriving on the hub channel. A static table maps each message kind to a
 * member function. Each function reads its fields from the JSON request, calls the login manager
 * asynchronously and answers through the hub from the manager's callback, mostly by reply() with
 * the request's UUID and a result code. Every handler reaches the manager through
 * loginManagerFor(), which refuses once releaseLoginManager() has run, so later requests are
 * logged and get no answer.
 */
#include "accounthandlers.h"

#include "messagekinds.h"
#include "outboundmessages.h"

#include <QDebug>

namespace {

// What the front end is told: the network error when there was one, else the service's code.
int outcomeCode(const ResponseResult &outcome)
{
    if (outcome.networkError != 0)
        return outcome.networkError;
    return ZorvaLoginManager::parseResponse(QString::fromUtf8(outcome.body), 0).code;
}

// A missing or non-string member gives an empty string.
QString stringMember(const QJsonObject &request, const char *name)
{
    return request.value(QLatin1String(name)).toString();
}

} // namespace

AccountHandlers::AccountHandlers(HubChannel &hub) : m_hub(hub)
{}

const QVector<RequestAction<AccountHandlers>> &AccountHandlers::actions()
{
    // Built once, on first call, and shared by every instance. Each handler takes the parsed
    // request and its UUID.
    static const QVector<RequestAction<AccountHandlers>> table = {
        {MessageKind::UserInfoToCallback, &AccountHandlers::answerUserInfoToCallback},
        {MessageKind::LogOut, &AccountHandlers::logOut},
        {MessageKind::LogOutAndLogIn, &AccountHandlers::logOutAndLogIn},
        {MessageKind::Captcha, &AccountHandlers::answerCaptcha},
        {MessageKind::LogIn, &AccountHandlers::logIn},
        {MessageKind::Register, &AccountHandlers::registerAccount},
        {MessageKind::SendSmsCode, &AccountHandlers::sendSmsCode},
        {MessageKind::CheckSmsCode, &AccountHandlers::checkSmsCode},
        {MessageKind::UserInfo, &AccountHandlers::answerUserInfo},
    };
    return table;
}

void AccountHandlers::releaseLoginManager()
{
    // This only sets the flag. The manager remains a member and is not destroyed here.
    m_released = true;
}

ZorvaLoginManager *AccountHandlers::loginManagerFor(int classKey)
{
    // classKey is used only in the log message.
    if (m_released) {
        qDebug() << "account request after system close " << classKey;
        return nullptr;
    }
    return &m_loginManager;
}

void AccountHandlers::withLoginManager(int classKey,
                                       const std::function<void(ZorvaLoginManager &)> &body)
{
    // The body runs at once when the manager is available and is skipped otherwise, with no reply.
    if (ZorvaLoginManager *manager = loginManagerFor(classKey))
        body(*manager);
}

void AccountHandlers::logInAs(const QJsonObject &request, const std::function<void(int)> &done)
{
    // done receives the network error if there was one, else the service's parsed code.
    m_loginManager.login(stringMember(request, "userName"), stringMember(request, "password"),
                         stringMember(request, "verifyCode"), &m_loginManager,
                         [done](const ResponseResult &outcome) { done(outcomeCode(outcome)); });
}

// The answer goes under callbackUUID rather than the request's own UUID.
void AccountHandlers::answerUserInfoToCallback(const QJsonObject &request, const QString &)
{
    sendUserInfo(MessageKind::UserInfoToCallback, stringMember(request, "callbackUUID"));
}

void AccountHandlers::answerUserInfo(const QJsonObject &, const QString &UUID)
{
    sendUserInfo(MessageKind::UserInfo, UUID);
}

void AccountHandlers::sendUserInfo(int classKey, const QString &UUID)
{
    ZorvaLoginManager *manager = loginManagerFor(classKey);
    // Nothing is sent, not even a failure, when the manager is released or the channel is closed.
    if (!manager || !m_hub.isChannelOpen())
        return;
    // classKey only reaches loginManagerFor(). Both callers get a message built with
    // MessageKind::UserInfo.
    const AccountUserInfo user = manager->getUserInfo();
    m_hub.send(UserInfoMessage{MessageKind::UserInfo, UUID, user.nick_name, user.active, user.email,
                               user.register_phone, user.user_id, user.area_code, user.inner_email}
                   .toJson());
}

void AccountHandlers::logOut(const QJsonObject &, const QString &UUID)
{
    withLoginManager(MessageKind::LogOut, [this, UUID](ZorvaLoginManager &manager) {
        // Only result 1 removes the stored login. The raw result is replied either way.
        manager.logout(&manager, [this, &manager, UUID](int result) {
            if (result == 1)
                manager.removeLoginFile();
            m_hub.reply(MessageKind::LogOut, UUID, result);
        });
    });
}

void AccountHandlers::logOutAndLogIn(const QJsonObject &request, const QString &UUID)
{
    withLoginManager(
        MessageKind::LogOutAndLogIn, [this, request, UUID](ZorvaLoginManager &manager) {
            // The login starts only inside the log-out callback, after a result of 1.
            manager.logout(&manager, [this, &manager, request, UUID](int logoutResult) {
                if (logoutResult != 1) {
                    // A failed log-out is reported under callbackUUID, while the later login
                    // result goes under the request's UUID.
                    m_hub.reply(MessageKind::LogOutAndLogIn, stringMember(request, "callbackUUID"),
                                logoutResult);
                    return;
                }
                // The stored login belongs to the session that has just ended; left behind, it
                // would sign that user in again after a restart, with a token the service no
                // longer knows.
                manager.removeLoginFile();
                // No new request once the system has closed during the log-out.
                if (!loginManagerFor(MessageKind::LogOutAndLogIn))
                    return;
                // The same request's userName, password and verifyCode sign the new user in.
                logInAs(request, [this, UUID](int result) {
                    m_hub.reply(MessageKind::LogOutAndLogIn, UUID, result);
                });
            });
        });
}

void AccountHandlers::answerCaptcha(const QJsonObject &request, const QString &UUID)
{
    // A missing verifyType reads as 0.
    const int verifyType = request.value(QLatin1String("verifyType")).toInt();
    withLoginManager(MessageKind::Captcha, [this, verifyType, UUID](ZorvaLoginManager &manager) {
        // A type the manager refuses gives empty bytes, and so an empty "verifyCode".
        manager.getCaptchaImage(
            verifyType, &manager, [this, verifyType, UUID](const QByteArray &image) {
                m_hub.send(CaptchaMessage{MessageKind::Captcha,
                                          QString::fromLatin1(image.toBase64()), verifyType, UUID}
                               .toJson());
            });
    });
}

void AccountHandlers::logIn(const QJsonObject &request, const QString &UUID)
{
    withLoginManager(MessageKind::LogIn, [this, request, UUID](ZorvaLoginManager &manager) {
        // Here 0 means signed in, whereas log-out treats 1 as success.
        logInAs(request, [this, &manager, UUID](int result) {
            // Kept before the client hears of it, so that a client told "signed in" that
            // restarts Halvyn at once still finds the user.
            if (result == 0)
                manager.saveLoginFile();
            m_hub.reply(MessageKind::LogIn, UUID, result);
        });
    });
}

void AccountHandlers::registerAccount(const QJsonObject &request, const QString &UUID)
{
    withLoginManager(MessageKind::Register, [this, request, UUID](ZorvaLoginManager &manager) {
        const QString userName = stringMember(request, "userName");
        const QString password = stringMember(request, "password");
        const QString verifyCode = stringMember(request, "verifyCode");
        const int registerType = request.value(QLatin1String("registerType")).toInt();
        // Any network error is reported as 404 rather than as the error number outcomeCode() would
        // pass on. The body is parsed with 1 as parseResponse's second argument, where
        // outcomeCode() uses 0.
        const ResultCallback answer = [this, registerType, UUID](const ResponseResult &outcome) {
            const int retCode =
                outcome.networkError != 0
                    ? 404
                    : ZorvaLoginManager::parseResponse(QString::fromUtf8(outcome.body), 1).code;
            m_hub.send(RegisterReply{MessageKind::Register, retCode, registerType, UUID}.toJson());
        };
        // Type 0 registers by e-mail and any other value by phone. A missing registerType reads as
        // 0, so it means e-mail.
        if (registerType == 0)
            manager.registerByEmail(userName, password, verifyCode, &manager, answer);
        else
            manager.registerByPhone(userName, password, verifyCode, &manager, answer);
    });
}

void AccountHandlers::sendSmsCode(const QJsonObject &request, const QString &UUID)
{
    withLoginManager(MessageKind::SendSmsCode, [this, request, UUID](ZorvaLoginManager &manager) {
        // The reply carries outcomeCode(): the network error, or else the service's code.
        manager.sendSmsCode(stringMember(request, "phoneNumber"), &manager,
                            [this, UUID](const ResponseResult &outcome) {
                                m_hub.reply(MessageKind::SendSmsCode, UUID, outcomeCode(outcome));
                            });
    });
}

void AccountHandlers::checkSmsCode(const QJsonObject &request, const QString &UUID)
{
    withLoginManager(MessageKind::CheckSmsCode, [this, request, UUID](ZorvaLoginManager &manager) {
        // Same shape as sendSmsCode, with verifyCode added to the call.
        manager.checkSmsCode(stringMember(request, "phoneNumber"),
                             stringMember(request, "verifyCode"), &manager,
                             [this, UUID](const ResponseResult &outcome) {
                                 m_hub.reply(MessageKind::CheckSmsCode, UUID, outcomeCode(outcome));
                             });
    });
}
