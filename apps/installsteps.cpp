#include "installsteps.h"

#include "applicationfolder.h"
#include "directoryutils.h"
#include "pathrules.h"
#include "sevenziptool.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QThread>

#include <filesystem>
#include <system_error>

namespace {

std::filesystem::path toPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString fromPath(const std::filesystem::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// Where the link really leads: the existing part of its target is resolved through every
// further link and "..", as the system would when the app opens it. Empty when unknown.
QString resolvedLinkTarget(const QString &linkPath)
{
    std::error_code error;
    const std::filesystem::path link = toPath(linkPath);
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    if (error) {
        return QString();
    }
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(link.parent_path() / target, error);
    return error ? QString() : fromPath(resolved);
}

QString freeSiblingName(const QString &folder, const QString &baseName)
{
    const QString parent = QFileInfo(folder).absolutePath() + QLatin1Char('/');
    QString name = baseName + QStringLiteral("Old");
    for (int number = 2; QFileInfo::exists(parent + name) || QFileInfo(parent + name).isSymLink();
         ++number) {
        name = baseName + QStringLiteral("Old") + QString::number(number);
    }
    return name;
}

// A package that unpacks to more than the disk holds would fill it for every program on it,
// and fail only at the end.
bool fitsOnDisk(const QVector<ListedEntry> &entries, const QString &packagePath,
                const QString &installFolder)
{
    const qint64 unpacked = totalUnpackedSize(entries);
    if (unpacked < 0) {
        qDebug() << "could't list package " << packagePath;
        return false;
    }
    const QStorageInfo disk(installFolder);
    const qint64 available = disk.isValid() ? disk.bytesAvailable() : -1;
    if (unpacked > available) {
        qDebug() << "package does not fit on the disk " << packagePath << "unpacked size"
                 << unpacked << "free space" << available;
        return false;
    }
    return true;
}

// Unpacking is mostly decompressing, one processor's work per 7z process: a package worth a
// second process start is unpacked by two at once where the machine has two processors.
QStringList secondUnpackerShare(const QVector<ListedEntry> &entries)
{
    constexpr qint64 worthSplittingBytes = 4 * 1024 * 1024;
    return QThread::idealThreadCount() < 2 ? QStringList()
                                           : filesForSecondUnpacker(entries, worthSplittingBytes);
}

} // namespace

QString freeMovedAsidePath(const QString &folder, const QString &baseName)
{
    return QDir::cleanPath(QFileInfo(folder).absolutePath() + QLatin1Char('/') +
                           freeSiblingName(folder, baseName));
}

bool moveFolderAside(const QString &folder, const QString &movedAside)
{
    QDir moved(folder);
    if (!moveDirectory(moved, QFileInfo(movedAside).fileName())) {
        qDebug() << "could't move aside " << folder << movedAside;
        return false;
    }
    return true;
}

bool putFolderBack(const QString &movedAside, const QString &folder)
{
    QDir moved(movedAside);
    if (!moveDirectory(moved, QFileInfo(folder).fileName())) {
        qDebug() << "could't put back " << movedAside << folder;
        return false;
    }
    return true;
}

bool unpackPackage(const QString &packagePath, const QString &installFolder)
{
    const QString nativePackagePath = QDir::toNativeSeparators(packagePath);
    qDebug() << "windowsComand " << nativePackagePath;
    const QString program = SevenZipTool::program(applicationFolder());
    QVector<ListedEntry> entries;
    if (!SevenZipTool::list(program, packagePath, &entries)) {
        qDebug() << "could't list package " << packagePath;
        return false;
    }
    if (!fitsOnDisk(entries, packagePath, installFolder)) {
        return false;
    }
    const QStringList secondShare = secondUnpackerShare(entries);
    if (!secondShare.isEmpty()) {
        qDebug() << "unpacks with two processes " << packagePath << secondShare.size() << "of"
                 << entries.size() << "entries in the second";
    }
    if (SevenZipTool::extract(program, packagePath, installFolder, secondShare) != 0) {
        return false;
    }
    // A link that leads out of the installation would let the app, or a later package
    // written through it, reach files that are not the app's.
    const QString link = linkLeadingOutside(installFolder);
    if (!link.isEmpty()) {
        qDebug() << "link leads outside the install folder " << link;
        return false;
    }
    return true;
}

QString linkLeadingOutside(const QString &folder)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isSymLink()) {
            continue;
        }
        const QString target = resolvedLinkTarget(it.filePath());
        if (root.isEmpty() || target.isEmpty() || !isSameOrInside(target, root)) {
            return it.filePath();
        }
    }
    return QString();
}

bool makeRunnable(const QString &path)
{
    QFile::Permissions permissions = QFile::permissions(path);
    if (permissions & QFile::ExeOwner) {
        return true;
    }
    // Packages made on Windows carry no Unix attributes, so their executables arrive
    // without the bit that Linux needs to start them.
    permissions |= QFile::ExeOwner | QFile::ExeUser;
    if (permissions & QFile::ReadGroup) {
        permissions |= QFile::ExeGroup;
    }
    if (permissions & QFile::ReadOther) {
        permissions |= QFile::ExeOther;
    }
    if (!QFile::setPermissions(path, permissions)) {
        qDebug() << "could't make runnable " << path;
        return false;
    }
    return true;
}
