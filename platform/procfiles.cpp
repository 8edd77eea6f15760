/*
 * Small /proc readers used by the process table and the peer finder; each turns a missing or
 * unreadable entry into an empty result, never an error.
 */
#include "procfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace {
const QString deletedSuffix = QStringLiteral(" (deleted)");
}

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString readLinkTarget(const QString &linkPath)
{
    std::error_code error;
    const std::filesystem::path target =
        std::filesystem::read_symlink(QFile::encodeName(linkPath).toStdString(), error);
    // The target is returned as the link holds it, not resolved further, so a relative link gives
    // a relative path.
    if (error)
        return {};
    return QFile::decodeName(QByteArray::fromStdString(target.string()));
}

QString executableOf(const QString &processFolder)
{
    const QString path = readLinkTarget(processFolder + QLatin1String("/exe"));
    // The mark is cut only when no file by the full name exists, so an executable really named "x
    // (deleted)" keeps its name.
    if (path.endsWith(deletedSuffix) && !QFileInfo::exists(path))
        return path.left(path.size() - deletedSuffix.size());
    return path;
}

QVector<qint64> processIds(const QString &procRoot)
{
    QVector<qint64> ids;
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // Non-numeric folders such as "self" or "net" fail the number check and are left out.
        if (isPid)
            ids.append(pid);
    }
    return ids;
}
