#pragma once

#include "accountuserinfo.h"

#include <QString>

// What the JSON text of an account web API reply says.
struct AccountResponse
{
    // 0 means the service accepted the call; -1 means the reply was not a JSON document.
    int code = 0;
    QString message;
    AccountUserInfo user;
};
