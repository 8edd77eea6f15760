#pragma once

#include <QDir>
#include <QString>

bool copyDirectory(const QString &source, const QString &destination);
bool removeDirectory(const QString &path);
// Renames folder to its sibling newName; on success folder points there.
bool moveDirectory(QDir &folder, const QString &newName);
