#pragma once

#include <QString>

// Where an app's executable lies below its folder, for start-up and for the copies of the
// Arenox app. Searches stay inside the application folder and go a bounded number of folders
// down, so that a stored "/" or a huge tree cannot make Halvyn walk the whole disk. Each
// search logs its result. Safe on any thread: the application folder is passed in.

// Folders below the start folder that a search enters at most.
constexpr int maxSearchDepth = 8;

// The folder under startFolder (applicationFolder when empty) that holds the app's
// executable; empty when there is none, for a copy name of another form than
// "GryphixArenox_<suffix>", and for a startFolder not strictly inside applicationFolder.
QString findInstallPath(const QString &applicationFolder, const QString &startFolder,
                        const QString &appName);

// storedFolder itself when its executable is still there, without walking; else the same as
// findInstallPath.
QString locateInstallPath(const QString &applicationFolder, const QString &storedFolder,
                          const QString &appName);
