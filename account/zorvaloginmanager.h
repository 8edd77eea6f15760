#pragma once

#include "accountrequest.h"
#include "accountrequestconfig.h"
#include "accountresponse.h"
#include "responseresult.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>

// Holds the user's account state and makes every call to the account web API. Each call
// waits for its reply in a nested event loop, so other events are handled meanwhile; state
// is read before a wait and changed only after it has ended.
class ZorvaLoginManager : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ZorvaLoginManager)

public:
    static constexpr int CaptchaTypeCount = 5;
    static constexpr int RequestTimeoutMs = 3000;

    // Takes no parent: its owner deletes it (deferred, as the event loop may still use it).
    // The API base address is read here, from HALVYN_ACCOUNT_API_BASE when that is set.
    ZorvaLoginManager();

    // Verify type 0 is the login, 1 registration by e-mail, 2 registration by phone; 3 and
    // 4 can be filled but nothing sends them. Any other type is refused with empty bytes.
    QByteArray getCaptchaImage(int verifyType);
    void login(const QString &userName, const QString &password, const QString &verificationCode,
               const ResultCallback &callback);
    void registerByEmail(const QString &email, const QString &password,
                         const QString &verificationCode, const ResultCallback &callback);
    void registerByPhone(const QString &phoneNumber, const QString &password,
                         const QString &verificationCode, const ResultCallback &callback);
    void sendSmsCode(const QString &phoneNumber, const ResultCallback &callback);
    void checkSmsCode(const QString &phoneNumber, const QString &smsCode,
                      const ResultCallback &callback);
    // 0 refused by the service, 1 logged out, 2 nobody was logged in (nothing sent),
    // 3 network error.
    int logout();
    AccountUserInfo getUserInfo();

    static AccountResponse parseResponse(const QString &text, int skipUserData);

    static AccountRequestConfig makeRequestConfig();
    static void signRequest(AccountRequest &request, const AccountRequestConfig &config);
    ResponseResult postForm(const AccountRequest &request) const;
    ResponseResult getUrl(const AccountRequest &request) const;

    void saveLoginFile();
    QString readLoginFile() const;
    void removeLoginFile();

    QString apiBase() const { return m_apiBase; }
    const std::array<QString, CaptchaTypeCount> &captchaTokens() const { return m_captchaTokens; }
    bool loggedIn() const { return m_loggedIn; }
    const AccountUserInfo &cachedUser() const { return m_cachedUser; }
    const QByteArray &lastLoginReply() const { return m_lastLoginReply; }

private:
    ResponseResult sendSigned(const QString &path, const QMap<QString, QString> &formFields);

    QString m_apiBase;
    std::array<QString, CaptchaTypeCount> m_captchaTokens;
    bool m_loggedIn = false;
    AccountUserInfo m_cachedUser;
    QByteArray m_lastLoginReply;
};
