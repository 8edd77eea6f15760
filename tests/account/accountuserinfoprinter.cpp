/*
 * Formats every field of an AccountUserInfo into one line for QtTest failure messages.
 */
#include "accountuserinfoprinter.h"

#include <QDebug>
#include <QtTest>

char *toString(const AccountUserInfo &user)
{
    QString text;
    QDebug(&text).nospace() << "{nick_name " << user.nick_name << ", cookie_name "
                            << user.cookie_name << ", cookie_key " << user.cookie_key << ", active "
                            << user.active << ", email " << user.email << ", token " << user.token
                            << ", validity " << user.validity << ", user_id " << user.user_id
                            << ", register_phone " << user.register_phone << ", area_code "
                            << user.area_code << ", inner_email " << user.inner_email
                            << ", subscription " << user.subscription << ", vipLevel "
                            << user.vipLevel << "}";
    // QtTest frees the returned string with delete[], which matches qstrdup's allocation; string
    // fields come out quoted because nospace leaves QDebug's quoting on.
    return qstrdup(text.toUtf8().constData());
}
