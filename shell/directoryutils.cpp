#include "directoryutils.h"

#include "applicationfolder.h"
#include "pathrules.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace {
// The link's own target text, relative or absolute, as it was written.
bool readLinkTarget(const QString &linkPath, QString &target)
{
    std::error_code error;
    const std::filesystem::path path =
        std::filesystem::read_symlink(QFile::encodeName(linkPath).toStdString(), error);
    if (error)
        return false;
    target = QFile::decodeName(QByteArray::fromStdString(path.string()));
    return true;
}

bool entryExists(const QFileInfo &entry)
{
    return entry.exists() || entry.isSymLink();
}

bool copyLink(const QFileInfo &link, const QString &destination)
{
    QString target;
    if (!readLinkTarget(link.filePath(), target))
        return false;
    if (entryExists(QFileInfo(destination)) && !QFile::remove(destination))
        return false;
    return QFile::link(target, destination);
}

bool copyFile(const QFileInfo &file, const QString &destination)
{
    if (entryExists(QFileInfo(destination)))
        QFile::remove(destination);
    return QFile::copy(file.filePath(), destination);
}

bool copyTree(const QString &source, const QString &destination)
{
    const QDir destinationFolder(destination);
    if (!destinationFolder.exists() && !QDir().mkdir(destinationFolder.absolutePath()))
        return false;
    for (const QFileInfo &entry : QDir(source).entryInfoList()) {
        if (entry.fileName() == QLatin1String(".") || entry.fileName() == QLatin1String(".."))
            continue;
        const QString target = destinationFolder.filePath(entry.fileName());
        // Links are copied as links: following one could copy, or write into, a tree far
        // outside the one asked for.
        if (entry.isSymLink()) {
            if (!copyLink(entry, target))
                return false;
        } else if (entry.isDir()) {
            if (QFileInfo(target).isSymLink() && !QFile::remove(target))
                return false;
            if (!copyTree(entry.filePath(), target))
                return false;
        } else if (!copyFile(entry, target)) {
            return false;
        }
    }
    return true;
}
} // namespace

bool copyDirectory(const QString &source, const QString &destination)
{
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isDir() || !sourceInfo.isReadable())
        return false;
    // A destination inside the source would be copied into itself without end.
    if (isSameOrInside(destination, source))
        return false;
    return copyTree(source, destination);
}

bool removeDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    // A link is removed by itself: emptying the folder it points to would destroy what lies
    // outside the tree.
    if (QFileInfo(path).isSymLink())
        return QFile::remove(path);
    QDir folder(path);
    if (!folder.exists())
        return true;
    return folder.removeRecursively();
}

bool moveDirectory(QDir &folder, const QString &newName)
{
    // The new name is a sibling's name, never a path that leads elsewhere.
    if (newName.isEmpty() || newName == QLatin1String(".") || newName == QLatin1String("..") ||
        QDir::fromNativeSeparators(newName).contains(QLatin1Char('/')))
        return false;
    const QString oldPath = QDir::cleanPath(folder.absolutePath());
    const QString newPath = QDir::cleanPath(
        folder.absoluteFilePath(QStringLiteral("..%1%2").arg(QDir::separator(), newName)));
    if (!QDir().rename(oldPath, newPath))
        return false;
    folder.setPath(newPath);
    return true;
}

// Stored install folders come from a file that anyone can edit; one that is the application
// folder itself, or lies outside it, would take Halvyn's own files or the user's with it.
bool removeInstallFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo folder(path);
    if (!folder.exists() && !folder.isSymLink())
        return true;
    if (!isStrictlyInside(path, applicationFolder())) {
        qDebug() << "refuse to remove folder outside the application folder " << path;
        return false;
    }
    if (!removeDirectory(path)) {
        qDebug() << "could not remove folder " << path;
        return false;
    }
    return true;
}
