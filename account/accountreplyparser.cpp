/*
 * Turns an account reply's JSON text into an AccountResponse, reading each field leniently. A
 * missing key, or a value of the wrong JSON type, yields the field's empty, false or zero value
 * rather than an error. Only text that fails to parse is marked, with code -1. The user record is
 * read from the "data" object unless the caller asks to skip it.
 */
#include "accountreplyparser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {

QString stringOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

bool boolOf(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

// Accepts only a whole number within int range. 2.5, 1e10, NaN or the string "1" all give 0,
// because trunc(2.5) differs from 2.5 and NaN never equals itself.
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
    // A non-number reads as 0. Fractions are cut toward zero, so 59.9 gives 59 and -0.5 gives 0.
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

} // namespace

AccountResponse parseAccountResponse(const QString &text, int skipUserData)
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
    // A missing or non-object "data" gives a user with every field at its default.
    response.user = userInfoOf(object.value("data").toObject());
    return response;
}
