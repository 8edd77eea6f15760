#pragma once

#include "hubchannel.h"

#include <QtGlobal>

class ZorvaLoginManager;

// Answers the account requests (log-in, log-out, registration, SMS codes, captcha, user
// information) through the login manager it owns.
class AccountHandlers
{
    Q_DISABLE_COPY(AccountHandlers)

public:
    explicit AccountHandlers(HubChannel &hub);
    ~AccountHandlers();

    static const QVector<RequestAction<AccountHandlers>> &actions();

    // Called when the system closes: later account requests are only logged.
    void releaseLoginManager();

private:
    // All but the user information requests wait for the account service in a nested event
    // loop, during which other messages are handled.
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
    ZorvaLoginManager *loginManagerFor(int classKey) const;
    // The common opening of a request that waits for the account service: runs body with
    // the login manager, whose deletion is held back until body returns; nothing once the
    // manager has been released.
    void withLoginManager(int classKey, const std::function<void(ZorvaLoginManager &)> &body);

    HubChannel &m_hub;
    // Owned; deleted deferred, because an account request may still wait in a nested loop.
    ZorvaLoginManager *m_loginManager = nullptr;
};
