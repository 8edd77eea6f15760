#pragma once

#include <QString>

// The "-Mc" header values of one signed request. A fresh one is made for every request so
// that each carries its own time and invoke id.
struct AccountRequestConfig
{
    QString clientName;
    QString deviceId;
    QString appId;
    // Whole seconds since 1970-01-01 00:00 UTC, decimal.
    QString timestamp;
    // Random UUID, 36 lower-case characters without braces.
    QString invokeId;
    QString signKey;
};
