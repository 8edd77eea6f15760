/*
 * Keeps a package whose download was cut off beside its install folder, as appName +
 * ".zip.partial". setAsidePartialPackage moves the package there and describes it.
 * takeUpPartialPackage moves it back only when that description and the file's size match the new
 * task, and otherwise discards it.
 */
#include "partialdownloads.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString partialPackagePath(const QString &installFolder, const QString &appName)
{
    // For example, installFolder /apps/Foo and appName Bar give /apps/Bar.zip.partial, a sibling
    // of the install folder.
    return QFileInfo(installFolder).absolutePath() + QLatin1Char('/') + appName +
           QStringLiteral(".zip.partial");
}

bool setAsidePartialPackage(const UpdateTask &task, PartialDownload *kept)
{
    // Without a validator or an address, a later transfer could not continue the bytes, so nothing
    // is kept.
    if (task.validator.isEmpty() || task.url.isEmpty()) {
        return false;
    }
    const QString partialPath = partialPackagePath(task.installFolder, task.appName);
    const QFileInfo partialFile(partialPath);
    // A recovery cut off after this very step is repeated: the package is already aside.
    const bool alreadyAside =
        !QFileInfo::exists(task.packagePath) && partialFile.isFile() && !partialFile.isSymLink();
    const qint64 size = alreadyAside ? partialFile.size() : QFileInfo(task.packagePath).size();
    // A missing or empty package leaves nothing to continue.
    if (size <= 0) {
        return false;
    }
    if (!alreadyAside) {
        // A stale partial file from an earlier run would make the rename fail.
        QFile::remove(partialPath);
        if (!QFile::rename(task.packagePath, partialPath)) {
            qDebug() << "could't keep partial package " << task.packagePath << partialPath;
            return false;
        }
    }
    *kept = PartialDownload{task.appName,    task.installFolder, task.url,
                            task.appFileMD5, task.validator,     size};
    qDebug() << "kept partial package " << partialPath << size << "bytes";
    return true;
}

QString takeUpPartialPackage(const PartialDownload *partial, const UpdateTask &task)
{
    const QString partialPath = partialPackagePath(task.installFolder, task.appName);
    if (!QFileInfo::exists(partialPath)) {
        return QString();
    }
    const QFileInfo partialFile(partialPath);
    const bool samePackage =
        partialFile.isFile() && !partialFile.isSymLink() && partial &&
        partial->appName == task.appName &&
        QDir::cleanPath(partial->installFolder) == QDir::cleanPath(task.installFolder) &&
        partial->url == task.url && partial->appFileMD5 == task.appFileMD5 &&
        !partial->validator.isEmpty() && partialFile.size() == partial->bytesWritten;
    // On any mismatch, or a failed move, the partial file is discarded rather than left for a
    // later task.
    if (samePackage && QFile::rename(partialPath, task.packagePath)) {
        return partial->validator;
    }
    discardPartialPackage(task.installFolder, task.appName);
    return QString();
}

void discardPartialPackage(const QString &installFolder, const QString &appName)
{
    const QString partialPath = partialPackagePath(installFolder, appName);
    const QFileInfo partialFile(partialPath);
    // A dangling link does not exist for QFileInfo, yet it is still removed.
    if (!partialFile.exists() && !partialFile.isSymLink()) {
        return;
    }
    qDebug() << "discarded partial package " << partialPath;
    if (!QFile::remove(partialPath)) {
        qDebug() << "could't delete partial package " << partialPath;
    }
}
