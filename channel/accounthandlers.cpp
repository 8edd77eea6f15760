#include "accounthandlers.h"

#include "messagekinds.h"
#include "outboundmessages.h"
#include "zorvaloginmanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QPointer>

namespace {

// Deferred deletions are held back while an account request waits in its nested event loop.
// A deleteLater() issued meanwhile would be carried out inside that loop, under code that is
// still running on the object: a quit request deletes the login manager under its call and
// the server with the socket whose message is being handled, and a client that disconnects
// has its socket deleted. Held deletions are asked for again when the wait is over; holds nest.
class DeferredDeletionHold : public QObject
{
public:
    DeferredDeletionHold() { QCoreApplication::instance()->installEventFilter(this); }

    ~DeferredDeletionHold() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        for (const QPointer<QObject> &object : qAsConst(m_held)) {
            if (object)
                object->deleteLater();
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::DeferredDelete)
            return false;
        m_held.append(watched);
        return true;
    }

private:
    QList<QPointer<QObject>> m_held;
};

ResultCallback recordInto(ResponseResult &outcome)
{
    return [&outcome](const ResponseResult &result) {
        outcome = result;
    };
}

// What the front end is told: the network error when there was one, else the service's code.
int outcomeCode(const ResponseResult &outcome)
{
    if (outcome.networkError != 0)
        return outcome.networkError;
    return ZorvaLoginManager::parseResponse(QString::fromUtf8(outcome.body), 0).code;
}

QString stringMember(const QJsonObject &request, const char *name)
{
    return request.value(QLatin1String(name)).toString();
}

// Logs in with the request's "userName", "password" and "verifyCode"; gives the outcome code.
int logInAs(ZorvaLoginManager *manager, const QJsonObject &request)
{
    ResponseResult outcome;
    manager->login(stringMember(request, "userName"), stringMember(request, "password"),
                   stringMember(request, "verifyCode"), recordInto(outcome));
    return outcomeCode(outcome);
}

} // namespace

AccountHandlers::AccountHandlers(HubChannel &hub)
    : m_hub(hub), m_loginManager(new ZorvaLoginManager)
{}

AccountHandlers::~AccountHandlers()
{
    if (m_loginManager)
        m_loginManager->deleteLater();
}

const QVector<RequestAction<AccountHandlers>> &AccountHandlers::actions()
{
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
    if (m_loginManager) {
        m_loginManager->deleteLater();
        m_loginManager = nullptr;
    }
}

ZorvaLoginManager *AccountHandlers::loginManagerFor(int classKey) const
{
    if (!m_loginManager)
        qDebug() << "account request after system close " << classKey;
    return m_loginManager;
}

void AccountHandlers::withLoginManager(int classKey,
                                       const std::function<void(ZorvaLoginManager &)> &body)
{
    ZorvaLoginManager *manager = loginManagerFor(classKey);
    if (!manager)
        return;
    const DeferredDeletionHold hold;
    body(*manager);
}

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
    if (!manager || !m_hub.isChannelOpen())
        return;
    const AccountUserInfo user = manager->getUserInfo();
    m_hub.send(UserInfoMessage{MessageKind::UserInfo, UUID, user.nick_name, user.active, user.email,
                               user.register_phone, user.user_id, user.area_code, user.inner_email}
                   .toJson());
}

void AccountHandlers::logOut(const QJsonObject &, const QString &UUID)
{
    withLoginManager(MessageKind::LogOut, [&](ZorvaLoginManager &manager) {
        const int result = manager.logout();
        if (result == 1)
            manager.removeLoginFile();
        m_hub.reply(MessageKind::LogOut, UUID, result);
    });
}

void AccountHandlers::logOutAndLogIn(const QJsonObject &request, const QString &UUID)
{
    withLoginManager(MessageKind::LogOutAndLogIn, [&](ZorvaLoginManager &manager) {
        const int logoutResult = manager.logout();
        if (logoutResult != 1) {
            m_hub.reply(MessageKind::LogOutAndLogIn, stringMember(request, "callbackUUID"),
                        logoutResult);
            return;
        }
        // The stored login belongs to the session that has just ended; left behind, it would
        // sign that user in again after a restart, with a token the service no longer knows.
        manager.removeLoginFile();
        // No new request once the system has closed during the log-out.
        if (!loginManagerFor(MessageKind::LogOutAndLogIn))
            return;
        m_hub.reply(MessageKind::LogOutAndLogIn, UUID, logInAs(&manager, request));
    });
}

void AccountHandlers::answerCaptcha(const QJsonObject &request, const QString &UUID)
{
    withLoginManager(MessageKind::Captcha, [&](ZorvaLoginManager &manager) {
        const int verifyType = request.value(QLatin1String("verifyType")).toInt();
        // A type the manager refuses gives empty bytes, and so an empty "verifyCode".
        const QByteArray image = manager.getCaptchaImage(verifyType);
        m_hub.send(CaptchaMessage{MessageKind::Captcha, QString::fromLatin1(image.toBase64()),
                                  verifyType, UUID}
                       .toJson());
    });
}

void AccountHandlers::logIn(const QJsonObject &request, const QString &UUID)
{
    withLoginManager(MessageKind::LogIn, [&](ZorvaLoginManager &manager) {
        const int result = logInAs(&manager, request);
        // Kept before the client hears of it, so that a client told "signed in" that restarts
        // Halvyn at once still finds the user.
        if (result == 0)
            manager.saveLoginFile();
        m_hub.reply(MessageKind::LogIn, UUID, result);
    });
}

void AccountHandlers::registerAccount(const QJsonObject &request, const QString &UUID)
{
    withLoginManager(MessageKind::Register, [&](ZorvaLoginManager &manager) {
        const QString userName = stringMember(request, "userName");
        const QString password = stringMember(request, "password");
        const QString verifyCode = stringMember(request, "verifyCode");
        const int registerType = request.value(QLatin1String("registerType")).toInt();
        ResponseResult outcome;
        if (registerType == 0)
            manager.registerByEmail(userName, password, verifyCode, recordInto(outcome));
        else
            manager.registerByPhone(userName, password, verifyCode, recordInto(outcome));
        const int retCode =
            outcome.networkError != 0
                ? 404
                : ZorvaLoginManager::parseResponse(QString::fromUtf8(outcome.body), 1).code;
        m_hub.send(RegisterReply{MessageKind::Register, retCode, registerType, UUID}.toJson());
    });
}

void AccountHandlers::sendSmsCode(const QJsonObject &request, const QString &UUID)
{
    withLoginManager(MessageKind::SendSmsCode, [&](ZorvaLoginManager &manager) {
        ResponseResult outcome;
        manager.sendSmsCode(stringMember(request, "phoneNumber"), recordInto(outcome));
        m_hub.reply(MessageKind::SendSmsCode, UUID, outcomeCode(outcome));
    });
}

void AccountHandlers::checkSmsCode(const QJsonObject &request, const QString &UUID)
{
    withLoginManager(MessageKind::CheckSmsCode, [&](ZorvaLoginManager &manager) {
        ResponseResult outcome;
        manager.checkSmsCode(stringMember(request, "phoneNumber"),
                             stringMember(request, "verifyCode"), recordInto(outcome));
        m_hub.reply(MessageKind::CheckSmsCode, UUID, outcomeCode(outcome));
    });
}
