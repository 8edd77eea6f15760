/*
 * Turns each JSON object Halvyn sends back into its record from outboundmessages.h through four
 * small readers. Each reader looks up one member by name and converts it with QJsonValue's own
 * conversion, so a missing or mistyped member reads as an empty string, zero or false instead of
 * failing. The records are filled by brace initialisation, so every read function must list its
 * values in the order the record declares its members.
 */
#include "outboundmessagereader.h"

#include <QJsonArray>

namespace {

QString text(const QJsonObject &message, const char *name)
{
    return message.value(QLatin1String(name)).toString();
}

int number(const QJsonObject &message, const char *name)
{
    // Gives 0 when the member is missing or is not a number.
    return message.value(QLatin1String(name)).toInt();
}

// Byte counts can exceed 2^31 and arrive as doubles.
qint64 bigNumber(const QJsonObject &message, const char *name)
{
    // The cast truncates toward zero. A missing member reads as 0.0 and so as 0.
    // ProgressMessage::toJson writes these counts as doubles, so they come back exactly up to
    // 2^53.
    return qint64(message.value(QLatin1String(name)).toDouble());
}

bool flag(const QJsonObject &message, const char *name)
{
    return message.value(QLatin1String(name)).toBool();
}

} // namespace

GenericReply readGenericReply(const QJsonObject &message)
{
    // The order must follow GenericReply's members: classKey, UUID, retCode.
    return {number(message, "classKey"), text(message, "UUID"), number(message, "retCode")};
}

CaptchaMessage readCaptchaMessage(const QJsonObject &message)
{
    return {number(message, "classKey"), text(message, "verifyCode"), number(message, "verifyType"),
            text(message, "UUID")};
}

ProgressMessage readProgressMessage(const QJsonObject &message)
{
    // The order follows ProgressMessage: classKey, appName, offset, totalSize, percent, UUID.
    return {number(message, "classKey"),  text(message, "appName"),
            bigNumber(message, "offset"), bigNumber(message, "totalSize"),
            number(message, "percent"),   text(message, "UUID")};
}

ResultMessage readResultMessage(const QJsonObject &message)
{
    return {number(message, "classKey"), text(message, "appName"), number(message, "result"),
            text(message, "UUID")};
}

LaunchedApp readLaunchedApp(const QJsonObject &message)
{
    return {number(message, "classKey"), text(message, "UUID"), text(message, "appName")};
}

AutostartReply readAutostartReply(const QJsonObject &message)
{
    return {number(message, "classKey"), flag(message, "isPowerBoot"), text(message, "UUID")};
}

UserInfoMessage readUserInfoMessage(const QJsonObject &message)
{
    // All nine values, in UserInfoMessage's order, with both flags reading false when absent.
    return {number(message, "classKey"), text(message, "UUID"),     text(message, "nickName"),
            flag(message, "active"),     text(message, "email"),    text(message, "phoneNumber"),
            text(message, "userID"),     text(message, "areaCode"), flag(message, "innerEmail")};
}

ErrorNotice readErrorNotice(const QJsonObject &message)
{
    // ErrorNotice has no UUID member, so only the three numbers are read.
    return {number(message, "classKey"), number(message, "errorCode"),
            number(message, "errorType")};
}

LanguageReply readLanguageReply(const QJsonObject &message)
{
    return {number(message, "classKey"), number(message, "languageCode"), text(message, "UUID")};
}

QVector<VersionListEntry> readVersionList(const QJsonObject &message)
{
    QVector<VersionListEntry> entries;
    // A missing or non-array versionList reads as an empty array and gives an empty vector. A
    // non-object element reads as an empty object and becomes an entry with empty names and status
    // 0.
    for (const QJsonValue &value : message.value(QLatin1String("versionList")).toArray()) {
        const QJsonObject entry = value.toObject();
        entries.append(
            {text(entry, "appName"), text(entry, "appVersion"), number(entry, "status")});
    }
    return entries;
}
