/*
 * Serialises each outbound record by handing every one of its members to an IndentedJsonObject and
 * taking its text. A member is written even when it holds its default, so a client never meets an
 * absent name. The writer sorts members by name, so the order of the add calls does not decide the
 * order in the output.
 */
#include "outboundmessages.h"

#include "indentedjsonobject.h"

using Json = IndentedJsonObject;

QString GenericReply::toJson() const
{
    // Three members, each written even when UUID is empty or retCode is 0.
    return Json().add("classKey", classKey).add("UUID", UUID).add("retCode", retCode).toString();
}

QString CaptchaMessage::toJson() const
{
    return Json()
        .add("classKey", classKey)
        .add("verifyCode", verifyCode)
        .add("verifyType", verifyType)
        .add("UUID", UUID)
        .toString();
}

QString RegisterReply::toJson() const
{
    return Json()
        .add("classKey", classKey)
        .add("retCode", retCode)
        .add("registerType", registerType)
        .add("UUID", UUID)
        .toString();
}

// The casts to double choose the Real overload of add. It writes a whole number below 2^53 without
// a fraction, so a size of 3000000000 appears as a plain integer.
QString ProgressMessage::toJson() const
{
    // JSON numbers are doubles: byte counts stay exact up to 2^53.
    return Json()
        .add("classKey", classKey)
        .add("appName", appName)
        .add("offset", double(offset))
        .add("totalSize", double(totalSize))
        .add("percent", percent)
        .add("UUID", UUID)
        .toString();
}

QString ResultMessage::toJson() const
{
    return Json()
        .add("classKey", classKey)
        .add("appName", appName)
        .add("result", result)
        .add("UUID", UUID)
        .toString();
}

QString LaunchedApp::toJson() const
{
    return Json().add("classKey", classKey).add("appName", appName).add("UUID", UUID).toString();
}

QString AutostartReply::toJson() const
{
    // isPowerBoot is a bool, so it takes the Boolean overload and is written as true or false, not
    // as 0 or 1.
    return Json()
        .add("classKey", classKey)
        .add("isPowerBoot", isPowerBoot)
        .add("UUID", UUID)
        .toString();
}

QString UserInfoMessage::toJson() const
{
    return Json()
        .add("classKey", classKey)
        .add("UUID", UUID)
        .add("nickName", nickName)
        .add("active", active)
        .add("email", email)
        .add("phoneNumber", phoneNumber)
        .add("userID", userID)
        .add("areaCode", areaCode)
        .add("innerEmail", innerEmail)
        .toString();
}

QString ErrorNotice::toJson() const
{
    // ErrorNotice holds no UUID, so its object carries only these three names.
    return Json()
        .add("classKey", classKey)
        .add("errorCode", errorCode)
        .add("errorType", errorType)
        .toString();
}

QString LanguageReply::toJson() const
{
    // languageCode goes out as an integer through the int overload.
    return Json()
        .add("classKey", classKey)
        .add("languageCode", languageCode)
        .add("UUID", UUID)
        .toString();
}
