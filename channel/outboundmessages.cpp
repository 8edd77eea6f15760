#include "outboundmessages.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString serialize(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

} // namespace

QString GenericReply::toJson() const
{
    return serialize({{"classKey", classKey}, {"UUID", UUID}, {"retCode", retCode}});
}

QString CaptchaMessage::toJson() const
{
    return serialize({{"classKey", classKey},
                      {"verifyCode", verifyCode},
                      {"verifyType", verifyType},
                      {"UUID", UUID}});
}

QString RegisterReply::toJson() const
{
    return serialize({{"classKey", classKey},
                      {"retCode", retCode},
                      {"registerType", registerType},
                      {"UUID", UUID}});
}

QString ProgressMessage::toJson() const
{
    // JSON numbers are doubles: byte counts stay exact up to 2^53.
    return serialize({{"classKey", classKey},
                      {"appName", appName},
                      {"offset", double(offset)},
                      {"totalSize", double(totalSize)},
                      {"percent", percent},
                      {"UUID", UUID}});
}

QString ResultMessage::toJson() const
{
    return serialize(
        {{"classKey", classKey}, {"appName", appName}, {"result", result}, {"UUID", UUID}});
}

QString LaunchedApp::toJson() const
{
    return serialize({{"classKey", classKey}, {"appName", appName}, {"UUID", UUID}});
}

QString AutostartReply::toJson() const
{
    return serialize({{"classKey", classKey}, {"isPowerBoot", isPowerBoot}, {"UUID", UUID}});
}

QString UserInfoMessage::toJson() const
{
    return serialize({{"classKey", classKey},
                      {"UUID", UUID},
                      {"nickName", nickName},
                      {"active", active},
                      {"email", email},
                      {"phoneNumber", phoneNumber},
                      {"userID", userID},
                      {"areaCode", areaCode},
                      {"innerEmail", innerEmail}});
}

QString ErrorNotice::toJson() const
{
    return serialize({{"classKey", classKey}, {"errorCode", errorCode}, {"errorType", errorType}});
}

QString LanguageReply::toJson() const
{
    return serialize({{"classKey", classKey}, {"languageCode", languageCode}, {"UUID", UUID}});
}
