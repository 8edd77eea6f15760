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
};
