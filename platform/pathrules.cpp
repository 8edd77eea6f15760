/*
 * Decides whether a path lies under a folder once links are followed. resolved() canonicalises the
 * existing part of a path with std::filesystem. resolvedEntry() does so only for the parent and
 * keeps the final name, and both checks compare the results as strings on a slash boundary.
 */
#include "pathrules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace {

// The existing part resolved through every link and "..", the rest taken as written.
QString resolved(const QString &path)
{
    std::error_code error;
    const std::filesystem::path result =
        std::filesystem::weakly_canonical(QFile::encodeName(path).toStdString(), error);
    // Any filesystem error yields an empty string, which both checks take as not inside.
    if (error)
        return QString();
    QString text = QFile::decodeName(QByteArray::fromStdString(result.string()));
    // Trailing slashes are dropped so "/a/" and "/a" compare equal, while "/" itself is kept.
    while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// The entry's own name is kept, so that a link is judged by where it stands.
QString resolvedEntry(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QFileInfo entry(clean);
    const QString name = entry.fileName();
    // A path with no name of its own, such as the root, has no entry to keep apart and is resolved
    // whole.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return resolved(clean);
    const QString parent = resolved(entry.absolutePath());
    if (parent.isEmpty())
        return QString();
    return parent == QLatin1String("/") ? parent + name : parent + QLatin1Char('/') + name;
}

} // namespace

bool isStrictlyInside(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString entry = resolvedEntry(path);
    QString root = resolved(QFileInfo(folder).absoluteFilePath());
    if (entry.isEmpty() || root.isEmpty())
        return false;
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    // The added slash keeps "/a/bc" from counting as inside "/a/b", and the size check leaves out
    // the folder itself.
    return entry.size() > root.size() && entry.startsWith(root);
}

bool isSameOrInside(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString entry = resolvedEntry(path);
    return (!entry.isEmpty() && entry == resolved(QFileInfo(folder).absoluteFilePath())) ||
           isStrictlyInside(path, folder);
}
