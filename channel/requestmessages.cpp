/*
 * Builds each client request as a QJsonObject and writes it through one compact serialiser, unlike
 * Halvyn's replies, which use the indented writer. QJsonObject orders the keys itself, so the
 * order given in each initialiser list does not matter. Every toJson writes exactly the members
 * its struct holds, defaults included.
 */
#include "requestmessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString serialize(const QJsonObject &object)
{
    // The compact form has no spaces or line feeds, so a request is one line. The UTF-8 bytes
    // QJsonDocument produces are converted back to a QString.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

QString UpdateAppsRequest::toJson() const
{
    QJsonArray items;
    // Each item becomes an object with all five names, empty strings included. An empty updateList
    // still sends an empty "updateList" array.
    for (const UpdateListItem &item : updateList) {
        items.append(QJsonObject{{"appName", item.appName},
                                 {"appVersion", item.appVersion},
                                 {"appFileMD5", item.appFileMD5},
                                 {"appURL", item.appURL},
                                 {"callbackUUID", item.callbackUUID}});
    }
    return serialize({{"classKey", classKey}, {"UUID", UUID}, {"updateList", items}});
}

QString LaunchAppRequest::toJson() const
{
    return serialize({{"classKey", classKey},
                      {"UUID", UUID},
                      {"appName", appName},
                      {"callbackUUID", callbackUUID}});
}

QString AutostartSwitchRequest::toJson() const
{
    // isPowerBoot stays a JSON true or false, which switchAutostart reads with toBool.
    return serialize({{"classKey", classKey}, {"UUID", UUID}, {"isPowerBoot", isPowerBoot}});
}

QString CaptchaRequest::toJson() const
{
    return serialize({{"classKey", classKey}, {"UUID", UUID}, {"verifyType", verifyType}});
}

QString LoginRequest::toJson() const
{
    return serialize({{"classKey", classKey},
                      {"UUID", UUID},
                      {"userName", userName},
                      {"password", password},
                      {"verifyCode", verifyCode}});
}

QString AppNameRequest::toJson() const
{
    return serialize({{"classKey", classKey}, {"UUID", UUID}, {"appName", appName}});
}

QString AppCopyRequest::toJson() const
{
    // This is the only request written without a UUID member.
    return serialize(
        {{"classKey", classKey}, {"appName", appName}, {"callbackUUID", callbackUUID}});
}

QString PlainRequest::toJson() const
{
    // classKey defaults to 0, so if it is not set to one of the plain kinds, the request goes out
    // as kind Invalid.
    return serialize({{"classKey", classKey}, {"UUID", UUID}});
}
