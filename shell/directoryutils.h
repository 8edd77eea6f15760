#pragma once

#include <QDir>
#include <QString>

bool copyDirectory(const QString &source, const QString &destination);
bool removeDirectory(const QString &path);
// Renames folder to its sibling newName; on success folder points there.
bool moveDirectory(QDir &folder, const QString &newName);
// Removes an app's install folder, but only one strictly inside the application folder; true
// when it is gone (or never existed), false with a log line otherwise.
bool removeInstallFolder(const QString &path);
