#pragma once

#include "localversionentry.h"

#include <QString>
#include <QVector>

// The rules that turn an app's name into its folder, package and executable names, and that
// keep every folder an update or a copy touches where Halvyn may touch it.

// Halvyn's own update package: it has no executable of its own and no stored folder.
extern const QString selfUpdateAppName;
// The Arenox app, the one app that gets side-by-side copies, and what marks a copy's name.
extern const QString duplicatedAppName;
extern const QString duplicateMarker;

// The name up to its last ".": "Tool.Beta" installs into the folder "Tool".
QString baseNameOf(const QString &appName);
// The name becomes a folder and file name, so it must be one plain name: no separators,
// wildcards or control characters, and neither it nor its folder's name may be one of
// Halvyn's own files or folders beside it.
bool isPlainAppName(const QString &appName);
QString packageFileName(const QString &appName);
QString executableFileName(const QString &appName);
// An Arenox installation of its own (not a copy) gets a fresh identity when installed.
bool needsOwnIdentity(const QString &appName);
// The app's folder: the stored one, else a folder named after it in the application folder.
QString installFolderFor(const QString &appName, const QString &storedFolder);
// The first other app in entries whose folder is folder, lies inside it or holds it; empty
// when there is none. Moving such a folder aside would take that app and its saves with it.
QString appUsingFolder(const QVector<LocalVersionEntry> &entries, const QString &appName,
                       const QString &folder);
// Whether an update may move aside and replace folder: only strictly inside the application
// folder. A stored folder comes from a file anyone can edit, one that holds the application
// folder would take Halvyn's own files with it, and an update cut off outside it could not
// be recovered at the next start.
bool isAllowedInstallFolder(const QString &folder);
