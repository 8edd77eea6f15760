/*
 * Runs the disk steps that end an update: installDownloadedPackage turns a finished download into
 * an UpdateResult code, and the caller then either removes the previous version once the new one
 * is recorded, or puts it back. Each step takes everything it needs from the UpdateTask it is
 * given.
 */
#include "updateinstall.h"

#include "appidentity.h"
#include "appnamerules.h"
#include "directoryutils.h"
#include "installsteps.h"
#include "updateresult.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>

int failedDownloadResult(int downloadResult)
{
    return downloadResult == QNetworkReply::ConnectionRefusedError ? UpdateResult::NotInstalled
                                                                   : downloadResult;
}

int installDownloadedPackage(const UpdateTask &task, int downloadResult)
{
    // Any non-zero download result ends here, before the package is touched.
    if (downloadResult != 0) {
        return failedDownloadResult(downloadResult);
    }
    // Without an expected digest nothing can prove the package, so it is not installed.
    if (task.appFileMD5.isEmpty()) {
        qDebug() << "no package digest for " << task.appName;
        return UpdateResult::NotInstalled;
    }
    qDebug() << "check package : " << task.packagePath;
    const QString &digest = task.downloadedDigest;
    // The digest the download reported must equal appFileMD5 exactly, letter case included.
    if (digest != task.appFileMD5) {
        qDebug() << "MD5 error " << task.appFileMD5 << "   " << digest;
        return UpdateResult::CheckFailed;
    }
    if (!unpackPackage(task.packagePath, task.installFolder)) {
        return UpdateResult::CheckFailed;
    }
    // Apps that need their own identity get a fresh username config in the new folder; failing to
    // write it counts as a check failure.
    if (needsOwnIdentity(task.appName) && !writeUsernameConfig(task.installFolder, newIdentity())) {
        return UpdateResult::CheckFailed;
    }
    // The self-update app counts as installed once unpacked, with no executable check.
    if (task.appName == selfUpdateAppName) {
        return UpdateResult::Installed;
    }
    const QString executable =
        task.installFolder + QLatin1Char('/') + executableFileName(task.appName);
    if (!QFile::exists(executable)) {
        qDebug() << "can't find the exe:" << executable;
        return UpdateResult::NotInstalled;
    }
    return makeRunnable(executable) ? UpdateResult::Installed : UpdateResult::NotInstalled;
}

void removePreviousVersion(const UpdateTask &task)
{
    // A missing package is no error; one that cannot be removed is only logged, and the previous
    // installation still goes.
    if (QFileInfo::exists(task.packagePath) && !QFile::remove(task.packagePath)) {
        qDebug() << "could't delete package " << task.packagePath;
    }
    if (!task.movedAsideFolder.isEmpty()) {
        qDebug() << "DeleteDirectory : " << task.movedAsideFolder;
        if (!removeDirectory(task.movedAsideFolder)) {
            qDebug() << "could't remove " << task.movedAsideFolder;
        }
    }
}

void putPreviousVersionBack(const UpdateTask &task)
{
    qDebug() << "DeleteDirectory : " << task.installFolder;
    // The half-made folder goes first so that the moved-aside folder can take its place; with no
    // moved-aside folder nothing is put back.
    if (!removeDirectory(task.installFolder)) {
        qDebug() << "could't remove " << task.installFolder;
    }
    if (!task.movedAsideFolder.isEmpty()) {
        putFolderBack(task.movedAsideFolder, task.installFolder);
    }
}
