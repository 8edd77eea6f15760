#pragma once

#include <QString>

// One app of the version list.
struct LocalVersionEntry
{
    QString appVersion;
    QString appInstallPath; // folder that holds appName + ".exe", with forward slashes
    QString appName;
    // 1: installed; 0: listed but its executable was not found. Never stored; worked out
    // again at every load.
    qint32 status = 0;
};
