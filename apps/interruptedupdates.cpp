#include "interruptedupdates.h"

#include "applicationfolder.h"
#include "appnamerules.h"
#include "directoryutils.h"
#include "installsteps.h"
#include "pathrules.h"
#include "updatejournal.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The journal is a file like any other, and may be stale or written by someone else: what it
// names is only touched strictly inside the application folder, where an update of Halvyn's
// own could have put it, judged after the links on the way are resolved.
bool isRecoverable(const UpdateTask &entry)
{
    const QString parent = QFileInfo(entry.installFolder).absolutePath();
    return QFileInfo(entry.installFolder).isAbsolute() &&
           isStrictlyInside(entry.installFolder, applicationFolder()) &&
           (entry.movedAsideFolder.isEmpty() ||
            (QFileInfo(entry.movedAsideFolder).absolutePath() == parent &&
             isStrictlyInside(entry.movedAsideFolder, applicationFolder()) &&
             QDir::cleanPath(entry.movedAsideFolder) != QDir::cleanPath(entry.installFolder))) &&
           (entry.packagePath.isEmpty() ||
            isStrictlyInside(entry.packagePath, entry.installFolder));
}

// The new version was complete: only the clean-up was cut off. False when a step failed.
bool finishInterruptedUpdate(const UpdateTask &entry)
{
    if (!entry.packagePath.isEmpty() && QFileInfo::exists(entry.packagePath) &&
        !QFile::remove(entry.packagePath)) {
        qDebug() << "could't delete package " << entry.packagePath;
        return false;
    }
    if (!entry.movedAsideFolder.isEmpty() && !removeDirectory(entry.movedAsideFolder)) {
        qDebug() << "could't remove " << entry.movedAsideFolder;
        return false;
    }
    qDebug() << "recover interrupted update " << entry.appName << "kept the new version"
             << entry.appVersion;
    return true;
}

// Every step may be repeated: one that is already done is passed over.
bool undoInterruptedUpdate(const UpdateTask &entry, QVector<PartialDownload> *partials)
{
    const bool wasMovedAside =
        !entry.movedAsideFolder.isEmpty() && QFileInfo(entry.movedAsideFolder).isDir();
    // Recorded before the move: the previous installation never left its place, or was put
    // back before the end.
    if (!entry.movedAsideFolder.isEmpty() && !wasMovedAside) {
        qDebug() << "recover interrupted update " << entry.appName
                 << "left the previous version in place";
        return true;
    }
    PartialDownload kept;
    // The name makes the partial package's path; a journal is a file like any other.
    if (isPlainAppName(entry.appName) && setAsidePartialPackage(entry, &kept)) {
        partials->append(kept);
    }
    if (!removeDirectory(entry.installFolder)) {
        qDebug() << "could't remove " << entry.installFolder;
        return false;
    }
    if (!wasMovedAside) {
        qDebug() << "recover interrupted update " << entry.appName
                 << "removed the unfinished install" << entry.installFolder;
        return true;
    }
    if (!putFolderBack(entry.movedAsideFolder, entry.installFolder)) {
        return false;
    }
    qDebug() << "recover interrupted update " << entry.appName << "put back the previous version"
             << entry.movedAsideFolder;
    return true;
}

} // namespace

RecoveredUpdates recoverInterruptedUpdates()
{
    RecoveredUpdates recovered;
    recovered.partials = UpdateJournal::leftOverPartials();
    for (const UpdateTask &entry : UpdateJournal::leftOver()) {
        if (!isRecoverable(entry)) {
            qDebug() << "refused interrupted update " << entry.appName << entry.installFolder
                     << entry.movedAsideFolder;
            continue;
        }
        if (entry.installed) {
            // The new version is complete and is recorded whether or not its clean-up is.
            recovered.completed.append(entry);
        }
        const bool done = entry.installed ? finishInterruptedUpdate(entry)
                                          : undoInterruptedUpdate(entry, &recovered.partials);
        if (!done) {
            qDebug() << "recover interrupted update " << entry.appName
                     << "failed, tried again at the next start";
            recovered.unfinished.append(entry);
        }
    }
    return recovered;
}
