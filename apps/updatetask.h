#pragma once

#include <QString>

// What the version manager remembers about one started package download; its reports are
// matched to it by updateUUID.
struct UpdateTask
{
    QString appName;
    QString packagePath;
    QString installFolder;
    QString updateUUID;
    QString appFileMD5;
    QString appVersion;
    // Where the previous installation was moved aside; empty when there was none. Kept as
    // the real path, so that the folder put back or removed is always the one moved.
    QString movedAsideFolder;
};
