#pragma once

#include <QString>

// The numbers Halvyn answers with, in words a user can act on.

// A kind-19 update result.
QString updateResultText(int result);
// A log-out's retCode.
QString logoutResultText(int retCode);
// The retCode of a log-in (0 signed in, else the service's code or a network error).
QString accountResultText(int retCode);
