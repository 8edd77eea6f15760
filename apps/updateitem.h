#pragma once

#include <QString>

// One app of an update request, as the front end lists it.
struct UpdateItem
{
    QString appName;
    QString appVersion;
    QString appFileMD5; // lower-case hexadecimal
    QString appURL;
    QString updateUUID; // the front end's "callbackUUID"; every report about this app carries it
};
