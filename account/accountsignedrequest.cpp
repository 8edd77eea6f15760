/*
 * Builds the signed form requests of the account API. makeAccountRequestConfig pairs the fixed
 * client identity below with a fresh timestamp and UUID. signAccountRequest writes the five "-Mc"
 * headers and then signs their concatenation, so the signature is computed only after the other
 * headers are in place. accountFormBody encodes the form fields for the POST body.
 */
#include "accountsignedrequest.h"

#include "hmacsha1base64.h"

#include <QDateTime>
#include <QUrl>
#include <QUuid>

namespace {

const char ClientName[] = "MacOSX-10.14.5-1.1.2";
const char DeviceId[] = "4B1E7C09-2D8F-5A36-B7C4-91E0F3A6D258";
const char AppId[] = "gryphix_app";
const char SignKey[] = "7f3c1a52-9e04-4b6d-a8e1-2c5b90d4e7a3";

} // namespace

AccountRequestConfig makeAccountRequestConfig()
{
    AccountRequestConfig config;
    config.clientName = ClientName;
    config.deviceId = DeviceId;
    config.appId = AppId;
    // The cast to quint32 keeps the decimal text unsigned and at most ten digits long.
    config.timestamp = QString::number(static_cast<quint32>(QDateTime::currentSecsSinceEpoch()));
    config.invokeId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    config.signKey = SignKey;
    return config;
}

void signAccountRequest(AccountRequest &request, const AccountRequestConfig &config)
{
    request.headers.insert("AppId-Mc", config.appId);
    request.headers.insert("ClientName-Mc", config.clientName);
    request.headers.insert("DeviceId-Mc", config.deviceId);
    request.headers.insert("InvokeId-Mc", config.invokeId);
    request.headers.insert("Timestamp-Mc", config.timestamp);
    QString textToSign;
    // Every header present, including any the caller set beforehand, joins the signed text as key
    // then value, with no separator and in key order: AppId-Mc, ClientName-Mc, DeviceId-Mc,
    // InvokeId-Mc, Timestamp-Mc.
    for (auto header = request.headers.cbegin(); header != request.headers.cend(); ++header)
        textToSign += header.key() + header.value();
    request.headers.insert("Sign-Mc", hmacSha1Base64(config.signKey.toUtf8(), textToSign.toUtf8()));
}

AccountRequest signedAccountRequest(const QString &url, const QMap<QString, QString> &formFields)
{
    AccountRequest request;
    request.url = url;
    request.formFields = formFields;
    signAccountRequest(request, makeAccountRequestConfig());
    return request;
}

// Every key and value is percent-encoded, so that an "&", "=", "+" or space inside a
// password reaches the service as typed instead of splitting or changing the field.
QByteArray accountFormBody(const QMap<QString, QString> &formFields)
{
    QByteArrayList pairs;
    for (auto field = formFields.cbegin(); field != formFields.cend(); ++field)
        pairs << QUrl::toPercentEncoding(field.key()) + '=' +
                     QUrl::toPercentEncoding(field.value());
    return pairs.join('&');
}
