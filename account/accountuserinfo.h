#pragma once

#include <QString>

// The user record of a login reply's "data" object; each field is named after its JSON key.
struct AccountUserInfo
{
    QString nick_name;
    QString cookie_name;
    QString cookie_key;
    bool active = false;
    QString email;
    QString token;
    int validity = 0;
    QString user_id;
    QString register_phone;
    QString area_code;
    bool inner_email = false;
    bool subscription = false;
    QString vipLevel;
};

bool operator==(const AccountUserInfo &left, const AccountUserInfo &right);
bool operator!=(const AccountUserInfo &left, const AccountUserInfo &right);
