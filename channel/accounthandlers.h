#pragma once

#include "hubchannel.h"
#include "zorvaloginmanager.h"

#include <QtGlobal>

#include <functional>

// Answers the account requests (log-in, log-out, registration, SMS codes, captcha, user
// information) through the login manager it owns.
class AccountHandlers
{
    Q_DISABLE_COPY(AccountHandlers)

public:
    explicit AccountHandlers(HubChannel &hub);

    static const QVector<RequestAction<AccountHandlers>> &actions();

    // Called when the system closes: later account requests are only logged. Requests
    // already sent still finish, so a log-in still keeps its user.
    void releaseLoginManager();

private:
    // All but the user information requests send their request to the account service and
    // answer once its outcome has come; other messages are handled meanwhile.
    void answerUserInfoToCallback(const QJsonObject &request, const QString &UUID);
    void logOut(const QJsonObject &request, const QString &UUID);
    void logOutAndLogIn(const QJsonObject &request, const QString &UUID);
    void answerCaptcha(const QJsonObject &request, const QString &UUID);
    void logIn(const QJsonObject &request, const QString &UUID);
    void registerAccount(const QJsonObject &request, const QString &UUID);
    void sendSmsCode(const QJsonObject &request, const QString &UUID);
    void checkSmsCode(const QJsonObject &request, const QString &UUID);
    void answerUserInfo(const QJsonObject &request, const QString &UUID);
    void sendUserInfo(int classKey, const QString &UUID);
    // Null, with a log line, once the system close has released the login manager.
    ZorvaLoginManager *loginManagerFor(int classKey);
    // The common opening of an account request: runs body with the login manager; nothing
    // once the manager has been released.
    void withLoginManager(int classKey, const std::function<void(ZorvaLoginManager &)> &body);
    // Logs in with the request's "userName", "password" and "verifyCode"; done gets the
    // outcome code.
    void logInAs(const QJsonObject &request, const std::function<void(int)> &done);

    HubChannel &m_hub;
    // Every callback of a request still in flight goes with it, and so with us.
    ZorvaLoginManager m_loginManager;
    bool m_released = false;
};
