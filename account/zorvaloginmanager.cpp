#include "zorvaloginmanager.h"

#include "applicationfolder.h"
#include "atomicwrite.h"
#include "hmacsha1base64.h"
#include "logredaction.h"
#include "randomstring.h"
#include "xorwithkey.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <cmath>
#include <limits>

namespace {

const char DefaultApiBase[] = "https://account.zorvaquellan.com";
const char ApiBaseVariable[] = "HALVYN_ACCOUNT_API_BASE";
const char ApiPath[] = "/apis/apprest/v1/";

const char ClientName[] = "MacOSX-10.14.5-1.1.2";
const char DeviceId[] = "4B1E7C09-2D8F-5A36-B7C4-91E0F3A6D258";
const char AppId[] = "gryphix_app";
const char SignKey[] = "7f3c1a52-9e04-4b6d-a8e1-2c5b90d4e7a3";

const char AreaCode[] = "86";
const char SmsLanguage[] = "zh_CN";
const char SmsType[] = "2";

const char LoginFileName[] = "/configurationpYq0xcMx538";
const char LoginFileKey[] = "quartzlantern4096";

constexpr int CaptchaTokenLength = 16;
constexpr int LoginTokenIndex = 0;
constexpr int EmailRegistrationTokenIndex = 1;
constexpr int PhoneRegistrationTokenIndex = 2;

QString loginFilePath()
{
    return applicationFolder() + LoginFileName;
}

QString stringOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

bool boolOf(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

int wholeInt32Of(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (number != std::trunc(number) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max()) {
        return 0;
    }
    return static_cast<int>(number);
}

int truncatedInt32Of(const QJsonValue &value)
{
    const double number = value.toDouble(0.0);
    // Saturated, because converting a double beyond the int range is undefined.
    if (number <= std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    if (number >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(number);
}

AccountUserInfo userInfoOf(const QJsonObject &data)
{
    AccountUserInfo user;
    user.nick_name = stringOf(data.value("nick_name"));
    user.cookie_name = stringOf(data.value("cookie_name"));
    user.cookie_key = stringOf(data.value("cookie_key"));
    user.active = boolOf(data.value("active"));
    user.email = stringOf(data.value("email"));
    user.token = stringOf(data.value("token"));
    user.validity = truncatedInt32Of(data.value("validity"));
    user.user_id = stringOf(data.value("user_id"));
    user.register_phone = stringOf(data.value("register_phone"));
    user.area_code = stringOf(data.value("area_code"));
    user.inner_email = boolOf(data.value("inner_email"));
    user.subscription = boolOf(data.value("subscription"));
    user.vipLevel = stringOf(data.value("vipLevel"));
    return user;
}

// Every key and value is percent-encoded, so that an "&", "=", "+" or space inside a
// password reaches the service as typed instead of splitting or changing the field.
QByteArray formBody(const QMap<QString, QString> &formFields)
{
    QByteArrayList pairs;
    for (auto field = formFields.cbegin(); field != formFields.cend(); ++field)
        pairs << QUrl::toPercentEncoding(field.key()) + '=' +
                     QUrl::toPercentEncoding(field.value());
    return pairs.join('&');
}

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

ResponseResult waitForOutcome(QNetworkReply *reply)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ZorvaLoginManager::RequestTimeoutMs);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished()) {
        // Whatever has arrived by now is at most part of the reply; cancelling gives the
        // outcome an error code, so it can never pass for a success.
        qDebug() << "account request timed out " << reply->url().toString();
        reply->abort();
    }
    ResponseResult result;
    result.networkError = reply->error();
    result.body = result.networkError == QNetworkReply::NoError ? reply->readAll()
                                                                : reply->errorString().toUtf8();
    return result;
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

} // namespace

ZorvaLoginManager::ZorvaLoginManager() : m_apiBase(DefaultApiBase)
{
    if (!qEnvironmentVariableIsEmpty(ApiBaseVariable)) {
        m_apiBase = qEnvironmentVariable(ApiBaseVariable);
        while (m_apiBase.endsWith('/'))
            m_apiBase.chop(1);
        qDebug() << "account API base " << m_apiBase;
    }
}

QByteArray ZorvaLoginManager::getCaptchaImage(int verifyType)
{
    if (verifyType < 0 || verifyType >= CaptchaTypeCount) {
        qDebug() << "captcha verify type out of range " << verifyType;
        return QByteArray();
    }
    const QString token = randomString(CaptchaTokenLength);
    m_captchaTokens[verifyType] = token;
    AccountRequest request;
    request.url = m_apiBase + ApiPath + "vcode?srandom=" + token;
    const ResponseResult result = getUrl(request);
    if (result.networkError != QNetworkReply::NoError)
        qDebug() << "captcha request failed " << QString::fromUtf8(result.body)
                 << result.networkError;
    return result.body;
}

void ZorvaLoginManager::login(const QString &userName, const QString &password,
                              const QString &verificationCode, const ResultCallback &callback)
{
    const ResponseResult result =
        sendSigned("user_login", {{"areaCode", AreaCode},
                                  {"password", password},
                                  {"srandom", m_captchaTokens[LoginTokenIndex]},
                                  {"userName", userName},
                                  {"verificationCode", verificationCode}});
    logOutcome(result);
    callback(result);
    if (result.networkError != QNetworkReply::NoError)
        return;
    m_lastLoginReply = result.body;
    const AccountResponse response = parseResponse(QString::fromUtf8(result.body), 0);
    if (response.code != 0)
        return;
    m_loggedIn = true;
    m_cachedUser = response.user;
}

void ZorvaLoginManager::registerByEmail(const QString &email, const QString &password,
                                        const QString &verificationCode,
                                        const ResultCallback &callback)
{
    const ResponseResult result =
        sendSigned("email_register_with_login",
                   registrationFields(email, password, m_captchaTokens[EmailRegistrationTokenIndex],
                                      verificationCode));
    logOutcome(result);
    callback(result);
}

void ZorvaLoginManager::registerByPhone(const QString &phoneNumber, const QString &password,
                                        const QString &verificationCode,
                                        const ResultCallback &callback)
{
    const ResponseResult result = sendSigned(
        "phone_register_with_login",
        registrationFields(phoneNumber, password, m_captchaTokens[PhoneRegistrationTokenIndex],
                           verificationCode));
    logOutcome(result);
    callback(result);
}

void ZorvaLoginManager::sendSmsCode(const QString &phoneNumber, const ResultCallback &callback)
{
    const ResponseResult result = sendSigned("send_code", {{"areaCode", AreaCode},
                                                           {"lang", SmsLanguage},
                                                           {"phone", phoneNumber},
                                                           {"smsType", SmsType}});
    logOutcome(result);
    callback(result);
}

void ZorvaLoginManager::checkSmsCode(const QString &phoneNumber, const QString &smsCode,
                                     const ResultCallback &callback)
{
    const ResponseResult result = sendSigned("check_code", {{"areaCode", AreaCode},
                                                            {"phone", phoneNumber},
                                                            {"smsCode", smsCode},
                                                            {"smsType", SmsType}});
    logOutcome(result);
    callback(result);
}

int ZorvaLoginManager::logout()
{
    if (!m_loggedIn)
        return 2;
    const ResponseResult result =
        sendSigned("logout", {{"token", m_cachedUser.token}, {"user_id", m_cachedUser.user_id}});
    qDebug() << "Login response: " << loggableBody(result.body) << result.networkError;
    if (result.networkError != QNetworkReply::NoError)
        return 3;
    if (parseResponse(QString::fromUtf8(result.body), 0).code != 0)
        return 0;
    m_loggedIn = false;
    return 1;
}

AccountUserInfo ZorvaLoginManager::getUserInfo()
{
    if (m_loggedIn)
        return m_cachedUser;
    const QString storedReply = readLoginFile();
    if (storedReply.isEmpty())
        return AccountUserInfo();
    const AccountResponse response = parseResponse(storedReply, 0);
    if (response.code != 0) {
        qDebug() << "stored login not usable, code " << response.code;
        return AccountUserInfo();
    }
    m_loggedIn = true;
    m_cachedUser = response.user;
    return m_cachedUser;
}

AccountResponse ZorvaLoginManager::parseResponse(const QString &text, int skipUserData)
{
    AccountResponse response;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        // Empty or cut-off text must never read as the success code 0.
        response.code = -1;
        return response;
    }
    const QJsonObject object = document.object();
    response.code = wholeInt32Of(object.value("code"));
    response.message = stringOf(object.value("message"));
    if (skipUserData != 0)
        return response;
    response.user = userInfoOf(object.value("data").toObject());
    return response;
}

AccountRequestConfig ZorvaLoginManager::makeRequestConfig()
{
    AccountRequestConfig config;
    config.clientName = ClientName;
    config.deviceId = DeviceId;
    config.appId = AppId;
    config.timestamp = QString::number(static_cast<quint32>(QDateTime::currentSecsSinceEpoch()));
    config.invokeId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    config.signKey = SignKey;
    return config;
}

void ZorvaLoginManager::signRequest(AccountRequest &request, const AccountRequestConfig &config)
{
    request.headers.insert("AppId-Mc", config.appId);
    request.headers.insert("ClientName-Mc", config.clientName);
    request.headers.insert("DeviceId-Mc", config.deviceId);
    request.headers.insert("InvokeId-Mc", config.invokeId);
    request.headers.insert("Timestamp-Mc", config.timestamp);
    QString textToSign;
    for (auto header = request.headers.cbegin(); header != request.headers.cend(); ++header)
        textToSign += header.key() + header.value();
    request.headers.insert("Sign-Mc", hmacSha1Base64(config.signKey.toUtf8(), textToSign.toUtf8()));
}

ResponseResult ZorvaLoginManager::postForm(const AccountRequest &request) const
{
    // A manager of its own per request, so that no cookie or connection carries over. It
    // owns the reply and is deleted, deferred, with it.
    auto *manager = new QNetworkAccessManager;
    const QByteArray body = formBody(request.formFields);
    QNetworkRequest networkRequest(QUrl(request.url, QUrl::TolerantMode));
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader,
                             QByteArray("application/x-www-form-urlencoded"));
    for (auto header = request.headers.cbegin(); header != request.headers.cend(); ++header)
        networkRequest.setRawHeader(header.key().toUtf8(), header.value().toUtf8());
    networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    const ResponseResult result = waitForOutcome(manager->post(networkRequest, body));
    manager->deleteLater();
    return result;
}

ResponseResult ZorvaLoginManager::getUrl(const AccountRequest &request) const
{
    // Owns the reply; deleted, deferred, with it.
    auto *manager = new QNetworkAccessManager;
    const ResponseResult result =
        waitForOutcome(manager->get(QNetworkRequest(QUrl(request.url, QUrl::TolerantMode))));
    manager->deleteLater();
    return result;
}

void ZorvaLoginManager::saveLoginFile()
{
    if (!m_loggedIn || m_lastLoginReply.isEmpty())
        return;
    const QString base64 = QString::fromLatin1(m_lastLoginReply.toBase64());
    const QByteArray scrambled = xorWithKey(base64, LoginFileKey).toUtf8();
    // The stored reply carries the session token: nobody but the owner may read it.
    const AtomicWriteResult written = writeFileAtomically(
        loginFilePath(), scrambled, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!written.opened)
        qDebug() << "could't open login file.";
    else if (!written)
        qDebug() << "could not write login file " << loginFilePath() << written.errorString;
}

QString ZorvaLoginManager::readLoginFile() const
{
    QFile file(loginFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "could't open login file.";
        return QString();
    }
    const QByteArray scrambled = file.readAll();
    // The explicit length keeps 0x00 bytes, which appear wherever a Base64 character equals
    // the key character at its position.
    const QString base64 = QString::fromUtf8(scrambled.constData(), scrambled.size());
    const QByteArray storedReply =
        QByteArray::fromBase64(xorWithKey(base64, LoginFileKey).toUtf8());
    return QString::fromUtf8(storedReply);
}

void ZorvaLoginManager::removeLoginFile()
{
    QFile::remove(loginFilePath());
}

ResponseResult ZorvaLoginManager::sendSigned(const QString &path,
                                             const QMap<QString, QString> &formFields)
{
    AccountRequest request;
    request.url = m_apiBase + ApiPath + path;
    request.formFields = formFields;
    signRequest(request, makeRequestConfig());
    return postForm(request);
}
