#pragma once

#include "accountresponse.h"

#include <QString>

// Reads what an account web API reply's JSON text says. skipUserData is 0 when the reply's
// "data" object holds the user wanted (a log-in reply or the stored one), 1 to ignore it.
AccountResponse parseAccountResponse(const QString &text, int skipUserData);
