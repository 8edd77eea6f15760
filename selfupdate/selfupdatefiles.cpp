/*
 * Moves application files between the app folder, the staged folder and the kept folder as a
 * SelfUpdateJournal describes. plan() records, for each manifest file, whether an old file is
 * present, and the topmost folder the update will create. replace() moves each old file to the
 * kept folder and the staged file into its place. restore() undoes that from whatever state the
 * disk is in, and removeLeftovers() deletes the kept and staged folders. A file has the same
 * relative path in all three folders.
 */
#include "selfupdatefiles.h"

#include "directoryutils.h"
#include "selfupdatepaths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    // A dangling symlink reports exists() as false, so isSymLink() is checked too; otherwise such
    // a link would count as absent and would never be moved or removed.
    return info.exists() || info.isSymLink();
}

bool moveFile(const QString &from, const QString &to)
{
    // The destination's parent folders are created first, because a rename does not create them.
    if (!QDir().mkpath(QFileInfo(to).path()) || !QFile::rename(from, to)) {
        qDebug() << "could't move " << from << to;
        return false;
    }
    return true;
}

bool removeFile(const QString &path)
{
    // A missing entry counts as removed, so restore() can run again over files it has already
    // handled.
    if (entryExists(path) && !QFile::remove(path)) {
        qDebug() << "could't remove " << path;
        return false;
    }
    return true;
}

// The journal is a file on disk and could have been edited; it never leads outside the
// folder, nor to Halvyn's state.
bool isSafe(const QString &path)
{
    if (UpdateManifest::isReplaceablePath(path))
        return true;
    qDebug() << "self-update journal path refused " << path;
    return false;
}

} // namespace

SelfUpdateJournal SelfUpdateFiles::plan(const QString &appFolder, const UpdateManifest &manifest)
{
    SelfUpdateJournal journal;
    journal.version = manifest.version();
    for (const UpdateManifest::File &file : manifest.files()) {
        // hadOld is decided now, before anything moves. restore() later uses it to tell an old
        // file from a file the update added.
        journal.files.append({file.path, entryExists(appFolder + QLatin1Char('/') + file.path)});
        const QStringList parts = file.path.split(QLatin1Char('/'));
        QString folder;
        // Walks the file's parent folders from the top and records only the first one that is
        // missing, since every folder below it is new as well. Example: for "plugins/a/b.so" with
        // no "plugins" folder, only "plugins" is recorded.
        for (int i = 0; i < parts.size() - 1; ++i) {
            folder += (i ? QStringLiteral("/") : QString()) + parts.at(i);
            if (!entryExists(appFolder + QLatin1Char('/') + folder)) {
                // Several files can share one new folder, which is recorded only once.
                if (!journal.newFolders.contains(folder))
                    journal.newFolders.append(folder);
                break;
            }
        }
    }
    return journal;
}

bool SelfUpdateFiles::replace(const QString &appFolder, const SelfUpdateJournal &journal,
                              const Progress &progress)
{
    const QString staged = stagedFolderPath(appFolder);
    const QString kept = keptFolderPath(appFolder);
    int done = 0;
    // For each file the old one moves out before the new one moves in, so the target path is free
    // for the rename. A failure between the two steps leaves the old file in the kept folder,
    // where restore() finds it.
    for (const SelfUpdateJournal::File &file : journal.files) {
        const QString target = appFolder + QLatin1Char('/') + file.path;
        if (file.hadOld && !moveFile(target, kept + QLatin1Char('/') + file.path))
            return false;
        if (!moveFile(staged + QLatin1Char('/') + file.path, target))
            return false;
        qDebug() << "replaced " << file.path;
        // done counts the files swapped so far, so the callback receives 1, 2, 3 and so on.
        if (progress)
            progress(++done);
    }
    return true;
}

bool SelfUpdateFiles::restore(const QString &appFolder, const SelfUpdateJournal &journal,
                              const Progress &progress)
{
    const QString kept = keptFolderPath(appFolder);
    bool restored = true;
    int done = 0;
    for (const SelfUpdateJournal::File &file : journal.files) {
        // A refused path makes the result false, but the loop goes on, so every other file is
        // still put back.
        if (!isSafe(file.path)) {
            restored = false;
            continue;
        }
        const QString target = appFolder + QLatin1Char('/') + file.path;
        // There are three cases. If a kept copy exists, the target is cleared and the old file
        // moves back. If there is no kept copy and no old file, the target is new and is removed.
        // If there is no kept copy but there was an old file, that file is already at the target
        // and stays. restored comes last in each chain, so one failure does not skip later files.
        const QString keptFile = kept + QLatin1Char('/') + file.path;
        // An old file that is not in the kept folder was either never moved or is back.
        if (entryExists(keptFile))
            restored = removeFile(target) && moveFile(keptFile, target) && restored;
        else if (!file.hadOld)
            restored = removeFile(target) && restored;
        if (progress)
            progress(++done);
    }
    // New folders are removed only after every file has been handled.
    for (const QString &folder : journal.newFolders) {
        if (isSafe(folder) && !removeDirectory(appFolder + QLatin1Char('/') + folder)) {
            qDebug() << "could't remove " << folder;
            restored = false;
        }
    }
    return restored;
}

bool SelfUpdateFiles::removeLeftovers(const QString &appFolder)
{
    bool removed = true;
    // Both folders are tried even when the first one fails; the result is false if either one
    // remains.
    for (const QString &folder : {keptFolderPath(appFolder), stagedFolderPath(appFolder)}) {
        if (!removeDirectory(folder)) {
            qDebug() << "could't remove " << folder;
            removed = false;
        }
    }
    return removed;
}
