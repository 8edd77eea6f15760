#pragma once

#include <QString>

// The steps on disk that turn a downloaded package into an installation, each reporting
// failure by its result and one log line.

// A free sibling of folder to move it aside to: baseName + "Old" (a number follows when a
// folder of that name is still there from an earlier run). Known before the move, so that it
// can be recorded first.
QString freeMovedAsidePath(const QString &folder, const QString &baseName);
// Renames folder to movedAside, a sibling of it.
bool moveFolderAside(const QString &folder, const QString &movedAside);
// Renames movedAside back to folder's name, beside it.
bool putFolderBack(const QString &movedAside, const QString &folder);

// Unpacks the package into installFolder with the 7-Zip tool, keeping files already there; a
// large package whose entries allow it is unpacked by two processes at once.
// Fails, without unpacking, when the entries' sizes add up to more than the free space of
// installFolder's disk; fails when the tool fails or when the result holds a symbolic link
// that leads outside installFolder.
bool unpackPackage(const QString &packagePath, const QString &installFolder);
// The first symbolic link under folder whose target lies outside it; empty when none does.
QString linkLeadingOutside(const QString &folder);

// Gives the file the run bit (for everyone who may read it) when its owner lacks it.
bool makeRunnable(const QString &path);
