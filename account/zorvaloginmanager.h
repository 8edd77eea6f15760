#pragma once

#include "accountrequest.h"
#include "accountrequestconfig.h"
#include "accountresponse.h"
#include "accounttransport.h"
#include "responseresult.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <functional>

// Holds the user's account state and runs the operations of the account web API. Every
// operation sends its request and returns; its callback runs once, later, when the outcome is
// known, after the state has been updated. A callback is dropped when its context or the
// manager is destroyed before then.
class ZorvaLoginManager : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ZorvaLoginManager)

public:
    static constexpr int CaptchaTypeCount = 5;
    static constexpr int RequestTimeoutMs = AccountExchange::TimeoutMs;

    using ImageCallback = std::function<void(const QByteArray &image)>;
    using LogoutCallback = std::function<void(int result)>;

    // The API base address is read here, from HALVYN_ACCOUNT_API_BASE when that is set.
    explicit ZorvaLoginManager(QObject *parent = nullptr);

    // Verify type 0 is the login, 1 registration by e-mail, 2 registration by phone; 3 and
    // 4 can be filled but nothing sends them. Any other type is refused with empty bytes.
    // After a network error the image is the error text.
    void getCaptchaImage(int verifyType, const QObject *context, const ImageCallback &done);
    void login(const QString &userName, const QString &password, const QString &verificationCode,
               const QObject *context, const ResultCallback &callback);
    void registerByEmail(const QString &email, const QString &password,
                         const QString &verificationCode, const QObject *context,
                         const ResultCallback &callback);
    void registerByPhone(const QString &phoneNumber, const QString &password,
                         const QString &verificationCode, const QObject *context,
                         const ResultCallback &callback);
    void sendSmsCode(const QString &phoneNumber, const QObject *context,
                     const ResultCallback &callback);
    void checkSmsCode(const QString &phoneNumber, const QString &smsCode, const QObject *context,
                      const ResultCallback &callback);
    // 0 refused by the service, 1 logged out, 2 nobody was logged in (nothing sent),
    // 3 network error.
    void logout(const QObject *context, const LogoutCallback &done);
    AccountUserInfo getUserInfo();

    static AccountResponse parseResponse(const QString &text, int skipUserData);

    static AccountRequestConfig makeRequestConfig();
    static void signRequest(AccountRequest &request, const AccountRequestConfig &config);
    void postForm(const AccountRequest &request, const QObject *context,
                  const ResultCallback &done);
    void getUrl(const AccountRequest &request, const QObject *context, const ResultCallback &done);

    void saveLoginFile();
    QString readLoginFile() const;
    void removeLoginFile();

    QString apiBase() const { return m_apiBase; }
    const std::array<QString, CaptchaTypeCount> &captchaTokens() const { return m_captchaTokens; }
    bool loggedIn() const { return m_loggedIn; }
    const AccountUserInfo &cachedUser() const { return m_cachedUser; }
    const QByteArray &lastLoginReply() const { return m_lastLoginReply; }
    const AccountTransport &transport() const { return m_transport; }

private:
    // Posts the signed form to path; handle runs with the outcome while the manager exists.
    void sendSigned(const QString &path, const QMap<QString, QString> &formFields,
                    const ResultCallback &handle);
    // Runs done from the event loop, unless context or the manager has gone by then.
    void deliverLater(const QObject *context, const std::function<void()> &done);

    QString m_apiBase;
    AccountTransport m_transport;
    std::array<QString, CaptchaTypeCount> m_captchaTokens;
    bool m_loggedIn = false;
    AccountUserInfo m_cachedUser;
    QByteArray m_lastLoginReply;
};
