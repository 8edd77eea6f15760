#pragma once

#include <QString>

// One package download as a worker runs it; every report of the transfer carries its app name
// and updateUUID, so nobody has to look them up again.
struct ZorvaNetworkServerRequestData
{
    QString appName;
    QString filePath;
    QString url;
    QString updateUUID;
    // Set when filePath already holds the start of this package from an earlier run: the
    // validator its server gave then. Empty: the transfer starts clean.
    QString resumeValidator = QString();
};
