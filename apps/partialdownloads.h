#pragma once

#include "updatetask.h"

#include <QString>
#include <QVector>

// The start of a package whose update was cut off (a restart, a crash), kept so that the same
// update requested again continues it instead of fetching it all anew.
struct PartialDownload
{
    QString appName;
    QString installFolder;
    QString url;
    QString appFileMD5;
    QString validator;
    qint64 bytesWritten = 0;
};

// Beside the install folder, under a name no app can have (app names never hold ".zip"), so
// that it outlives the removal of the unfinished installation.
QString partialPackagePath(const QString &installFolder, const QString &appName);

// Moves the cut-off update's package to its partial path. False, with nothing kept, when the
// server named no validator or nothing of the package arrived.
bool setAsidePartialPackage(const UpdateTask &task, PartialDownload *kept);

// Moves the partial package into the update's package path when it is the start of the same
// package (same app, folder, address and digest, and its size as recorded), and gives the
// validator to resume with. Anything else is deleted and gives an empty validator.
QString takeUpPartialPackage(const PartialDownload *partial, const UpdateTask &task);

// Deletes the partial package of appName in installFolder, if there is one: its update will
// never be asked for again.
void discardPartialPackage(const QString &installFolder, const QString &appName);
