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

// The journal is a file like any other; what it names is only touched where an update of
// Halvyn's own could have put it.
bool isRecoverable(const UpdateTask &entry)
{
    const QString parent = QFileInfo(entry.installFolder).absolutePath();
    return QFileInfo(entry.installFolder).isAbsolute() &&
           !isSameOrInside(applicationFolder(), entry.installFolder) &&
           (entry.movedAsideFolder.isEmpty() ||
            (QFileInfo(entry.movedAsideFolder).absolutePath() == parent &&
             QDir::cleanPath(entry.movedAsideFolder) != QDir::cleanPath(entry.installFolder))) &&
           (entry.packagePath.isEmpty() ||
            isStrictlyInside(entry.packagePath, entry.installFolder));
}

// The new version was complete: only the clean-up was cut off.
void finishInterruptedUpdate(const UpdateTask &entry)
{
    if (!entry.packagePath.isEmpty() && QFileInfo::exists(entry.packagePath) &&
        !QFile::remove(entry.packagePath)) {
        qDebug() << "could't delete package " << entry.packagePath;
    }
    if (!entry.movedAsideFolder.isEmpty() && !removeDirectory(entry.movedAsideFolder)) {
        qDebug() << "could't remove " << entry.movedAsideFolder;
    }
    qDebug() << "recover interrupted update " << entry.appName << "kept the new version"
             << entry.appVersion;
}

void undoInterruptedUpdate(const UpdateTask &entry, QVector<PartialDownload> *partials)
{
    const bool wasMovedAside =
        !entry.movedAsideFolder.isEmpty() && QFileInfo(entry.movedAsideFolder).isDir();
    // Recorded before the move: the previous installation never left its place, or was put
    // back before the end.
    if (!entry.movedAsideFolder.isEmpty() && !wasMovedAside) {
        qDebug() << "recover interrupted update " << entry.appName
                 << "left the previous version in place";
        return;
    }
    PartialDownload kept;
    // The name makes the partial package's path; a journal is a file like any other.
    if (isPlainAppName(entry.appName) && setAsidePartialPackage(entry, &kept)) {
        partials->append(kept);
    }
    if (!removeDirectory(entry.installFolder)) {
        qDebug() << "could't remove " << entry.installFolder;
        return;
    }
    if (!wasMovedAside) {
        qDebug() << "recover interrupted update " << entry.appName
                 << "removed the unfinished install" << entry.installFolder;
        return;
    }
    if (putFolderBack(entry.movedAsideFolder, entry.installFolder)) {
        qDebug() << "recover interrupted update " << entry.appName
                 << "put back the previous version" << entry.movedAsideFolder;
    }
}

} // namespace

QVector<UpdateTask> recoverInterruptedUpdates(QVector<PartialDownload> *partials)
{
    QVector<UpdateTask> completed;
    for (const UpdateTask &entry : UpdateJournal::leftOver()) {
        if (!isRecoverable(entry)) {
            qDebug() << "refused interrupted update " << entry.appName << entry.installFolder
                     << entry.movedAsideFolder;
        } else if (entry.installed) {
            finishInterruptedUpdate(entry);
            completed.append(entry);
        } else {
            undoInterruptedUpdate(entry, partials);
        }
    }
    return completed;
}
