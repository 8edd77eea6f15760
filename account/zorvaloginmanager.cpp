/*
 * Implements the account operations on top of the shared transport. Each operation builds its form
 * fields, and sendSigned signs them against the API base and posts them, with the manager as the
 * transport's context. Wrappers then log the outcome with secrets redacted and pass it on only
 * while the caller's context lives. Login and logout update m_loggedIn and m_cachedUser before the
 * caller hears back, and getUserInfo falls back to the stored login file. A captcha token drawn
 * for a verify type is sent with the later login or registration of that type.
 */
#include "zorvaloginmanager.h"

#include "accountreplyparser.h"
#include "accountsignedrequest.h"
#include "loginstatefile.h"
#include "logredaction.h"
#include "randomstring.h"

#include <QDebug>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace {

const char DefaultApiBase[] = "https://account.zorvaquellan.com";
const char ApiBaseVariable[] = "HALVYN_ACCOUNT_API_BASE";
const char ApiPath[] = "/apis/apprest/v1/";

const char AreaCode[] = "86";
const char SmsLanguage[] = "zh_CN";
const char SmsType[] = "2";

constexpr int CaptchaTokenLength = 16;
// These index m_captchaTokens; the verify type passed to getCaptchaImage selects the same slot.
constexpr int LoginTokenIndex = 0;
constexpr int EmailRegistrationTokenIndex = 1;
constexpr int PhoneRegistrationTokenIndex = 2;

// Both registrations send the same fields; the phone registration, too, sends its phone
// number under "email", as the service expects.
QMap<QString, QString> registrationFields(const QString &name, const QString &password,
                                          const QString &captchaToken,
                                          const QString &verificationCode)
{
    return {
        {"confirmPassword", password}, {"email", name},
        {"password", password},        {"srandom", captchaToken},
        {"subscription", "true"},      {"verificationCode", verificationCode},
    };
}

// A login reply carries the session token, which signs the user in for anyone who holds it.
QString loggableBody(const QByteArray &body)
{
    return redactSecrets(QString::fromUtf8(body),
                         {QStringLiteral("token"), QStringLiteral("password")});
}

void logOutcome(const ResponseResult &result)
{
    qDebug() << loggableBody(result.body) << result.networkError;
}

// The callback, after the outcome's log line.
ResultCallback logged(const ResultCallback &callback)
{
    // Logging comes first, so the line appears even when the guarded callback inside is dropped.
    return [callback](const ResponseResult &result) {
        logOutcome(result);
        callback(result);
    };
}

// The callback, called only while context still exists.
ResultCallback guarded(const QObject *context, const ResultCallback &callback)
{
    // A QPointer tracks the context, so a destroyed context reads as null instead of dangling.
    return [context = QPointer<const QObject>(context), callback](const ResponseResult &result) {
        if (context)
            callback(result);
    };
}

} // namespace

ZorvaLoginManager::ZorvaLoginManager(QObject *parent) : QObject(parent), m_apiBase(DefaultApiBase)
{
    if (!qEnvironmentVariableIsEmpty(ApiBaseVariable)) {
        m_apiBase = qEnvironmentVariable(ApiBaseVariable);
        while (m_apiBase.endsWith('/'))
            m_apiBase.chop(1);
        qDebug() << "account API base " << m_apiBase;
    }
}

void ZorvaLoginManager::getCaptchaImage(int verifyType, const QObject *context,
                                        const ImageCallback &done)
{
    // The type is checked before m_captchaTokens is touched, since the array has exactly
    // CaptchaTypeCount slots. The empty reply still goes through the event loop, so the callback
    // stays asynchronous.
    if (verifyType < 0 || verifyType >= CaptchaTypeCount) {
        qDebug() << "captcha verify type out of range " << verifyType;
        deliverLater(context, [done] { done(QByteArray()); });
        return;
    }
    const QString token = randomString(CaptchaTokenLength);
    // Replaces any earlier token of this type, so the next login or registration of that type
    // sends the newest one.
    m_captchaTokens[verifyType] = token;
    AccountRequest request;
    request.url = m_apiBase + ApiPath + "vcode?srandom=" + token;
    // getUrl goes through the transport with the caller's context, so this callback is skipped
    // once that context is gone. The body is handed on even on error.
    getUrl(request, context, [done](const ResponseResult &result) {
        if (result.networkError != QNetworkReply::NoError)
            qDebug() << "captcha request failed " << QString::fromUtf8(result.body)
                     << result.networkError;
        done(result.body);
    });
}

void ZorvaLoginManager::login(const QString &userName, const QString &password,
                              const QString &verificationCode, const QObject *context,
                              const ResultCallback &callback)
{
    // The srandom token is whatever the last type-0 captcha request drew; it is empty if none was
    // made.
    const QMap<QString, QString> fields{{"areaCode", AreaCode},
                                        {"password", password},
                                        {"srandom", m_captchaTokens[LoginTokenIndex]},
                                        {"userName", userName},
                                        {"verificationCode", verificationCode}};
    // Only the caller's callback is guarded here. The state update below runs as long as the
    // manager exists, because sendSigned uses the manager as the context.
    const ResultCallback answer = guarded(context, callback);
    sendSigned("user_login", fields, [this, answer](const ResponseResult &result) {
        logOutcome(result);
        // The state is settled before the caller hears of it, so that a caller told "signed
        // in" finds the user here.
        if (result.networkError == QNetworkReply::NoError) {
            // The raw reply is kept whatever its code, for saveLoginFile.
            m_lastLoginReply = result.body;
            // Code 0 is the service's acceptance; the -1 from unparseable text never sets the
            // logged-in state.
            const AccountResponse response = parseResponse(QString::fromUtf8(result.body), 0);
            if (response.code == 0) {
                m_loggedIn = true;
                m_cachedUser = response.user;
            }
        }
        answer(result);
    });
}

void ZorvaLoginManager::registerByEmail(const QString &email, const QString &password,
                                        const QString &verificationCode, const QObject *context,
                                        const ResultCallback &callback)
{
    sendSigned("email_register_with_login",
               registrationFields(email, password, m_captchaTokens[EmailRegistrationTokenIndex],
                                  verificationCode),
               logged(guarded(context, callback)));
}

void ZorvaLoginManager::registerByPhone(const QString &phoneNumber, const QString &password,
                                        const QString &verificationCode, const QObject *context,
                                        const ResultCallback &callback)
{
    sendSigned("phone_register_with_login",
               registrationFields(phoneNumber, password,
                                  m_captchaTokens[PhoneRegistrationTokenIndex], verificationCode),
               logged(guarded(context, callback)));
}

void ZorvaLoginManager::sendSmsCode(const QString &phoneNumber, const QObject *context,
                                    const ResultCallback &callback)
{
    sendSigned("send_code",
               {{"areaCode", AreaCode},
                {"lang", SmsLanguage},
                {"phone", phoneNumber},
                {"smsType", SmsType}},
               logged(guarded(context, callback)));
}

void ZorvaLoginManager::checkSmsCode(const QString &phoneNumber, const QString &smsCode,
                                     const QObject *context, const ResultCallback &callback)
{
    sendSigned("check_code",
               {{"areaCode", AreaCode},
                {"phone", phoneNumber},
                {"smsCode", smsCode},
                {"smsType", SmsType}},
               logged(guarded(context, callback)));
}

void ZorvaLoginManager::logout(const QObject *context, const LogoutCallback &done)
{
    if (!m_loggedIn) {
        deliverLater(context, [done] { done(2); });
        return;
    }
    // The token and user id come from the cached user, which login or getUserInfo filled.
    const QMap<QString, QString> fields{{"token", m_cachedUser.token},
                                        {"user_id", m_cachedUser.user_id}};
    // Maps the outcome to the codes documented in the header: 3 on a network error, otherwise 1
    // when the reply's code is 0 and 0 for anything else.
    const ResultCallback answer = guarded(context, [done](const ResponseResult &result) {
        if (result.networkError != QNetworkReply::NoError)
            done(3);
        else
            done(parseResponse(QString::fromUtf8(result.body), 0).code == 0 ? 1 : 0);
    });
    sendSigned("logout", fields, [this, answer](const ResponseResult &result) {
        qDebug() << "Login response: " << loggableBody(result.body) << result.networkError;
        // Only an accepted logout clears m_loggedIn; the cached user is left as it was.
        if (result.networkError == QNetworkReply::NoError &&
            parseResponse(QString::fromUtf8(result.body), 0).code == 0)
            m_loggedIn = false;
        answer(result);
    });
}

AccountUserInfo ZorvaLoginManager::getUserInfo()
{
    if (m_loggedIn)
        return m_cachedUser;
    // Reached only while logged out, so the file is read and parsed on each call until one stored
    // reply is accepted; after that the cached user answers.
    const QString storedReply = readLoginFile();
    if (storedReply.isEmpty())
        return AccountUserInfo();
    const AccountResponse response = parseResponse(storedReply, 0);
    if (response.code != 0) {
        qDebug() << "stored login not usable, code " << response.code;
        return AccountUserInfo();
    }
    // A stored reply with code 0 restores the session without contacting the service.
    m_loggedIn = true;
    m_cachedUser = response.user;
    return m_cachedUser;
}

AccountResponse ZorvaLoginManager::parseResponse(const QString &text, int skipUserData)
{
    return parseAccountResponse(text, skipUserData);
}

AccountRequestConfig ZorvaLoginManager::makeRequestConfig()
{
    return makeAccountRequestConfig();
}

void ZorvaLoginManager::signRequest(AccountRequest &request, const AccountRequestConfig &config)
{
    signAccountRequest(request, config);
}

void ZorvaLoginManager::postForm(const AccountRequest &request, const QObject *context,
                                 const ResultCallback &done)
{
    m_transport.send(AccountExchange::Method::PostForm, request, context, done);
}

void ZorvaLoginManager::getUrl(const AccountRequest &request, const QObject *context,
                               const ResultCallback &done)
{
    m_transport.send(AccountExchange::Method::Get, request, context, done);
}

void ZorvaLoginManager::saveLoginFile()
{
    // After a restore from the file m_lastLoginReply is still empty, so the file is not rewritten
    // from it.
    if (!m_loggedIn || m_lastLoginReply.isEmpty())
        return;
    saveLoginStateFile(m_lastLoginReply);
}

QString ZorvaLoginManager::readLoginFile() const
{
    return readLoginStateFile();
}

void ZorvaLoginManager::removeLoginFile()
{
    removeLoginStateFile();
}

void ZorvaLoginManager::sendSigned(const QString &path, const QMap<QString, QString> &formFields,
                                   const ResultCallback &handle)
{
    // The manager, not the caller, is the transport's context. The handle therefore runs while the
    // manager exists, and callers' contexts are checked by guarded.
    postForm(signedAccountRequest(m_apiBase + ApiPath + path, formFields), this, handle);
}

void ZorvaLoginManager::deliverLater(const QObject *context, const std::function<void()> &done)
{
    // A zero-delay single shot on this manager runs after the current call returns, and it is
    // dropped if the manager is destroyed first.
    QTimer::singleShot(0, this, [context = QPointer<const QObject>(context), done] {
        if (context)
            done();
    });
}
