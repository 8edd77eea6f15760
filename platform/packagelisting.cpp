/*
 * Turns the text of a technical package listing into entries, then decides whether and how two
 * unpacking processes may share them. parsePackageListing skips the archive's header up to the
 * dashes and feeds each line to addField, which opens an entry at each "Path" line and fills in
 * that entry's later fields. filesForSecondUnpacker gives up on splitting unless the total size
 * fits, reaches the minimum and mayBeSplit finds every entry plain, unique and free of file/folder
 * clashes. Otherwise it deals the files out largest first.
 */
#include "packagelisting.h"

#include <QSet>
#include <algorithm>
#include <limits>

namespace {

// "Key = value" lines; an entry starts at its path.
bool addField(const QByteArray &line, QVector<ListedEntry> *entries)
{
    // Without " = " the trimmed line is the key with an empty value, so a bare "Path" still opens
    // an entry, whose empty path mayBeSplit later rejects.
    const int separator = line.indexOf(" = ");
    const QByteArray key = separator < 0 ? line.trimmed() : line.left(separator);
    const QByteArray value = separator < 0 ? QByteArray() : line.mid(separator + 3);
    if (key == "Path") {
        entries->append(ListedEntry{QString::fromUtf8(value), 0, false, QString()});
        return true;
    }
    // Fields before the first Path line belong to no entry and are skipped rather than failing the
    // listing.
    if (entries->isEmpty()) {
        return true;
    }
    ListedEntry &entry = entries->last();
    if (key == "Size") {
        bool isNumber = false;
        // "Size = 12" gives 12; an empty, non-numeric or negative value such as "-5" fails the
        // whole listing.
        entry.size = value.toLongLong(&isNumber);
        return isNumber && entry.size >= 0;
    }
    if (key == "Folder") {
        // Any value other than "+", "-" included, marks a file.
        entry.isFolder = value == "+";
    } else if (key == "Attributes") {
        entry.attributes = QString::fromUtf8(value).trimmed();
    }
    return true;
}

// "a/b.txt" passes, while "", "/a", "a\b", "a//b", "a/" and any "." or ".." segment fail.
bool isPlainRelativePath(const QString &path)
{
    const bool hasControl = std::any_of(path.begin(), path.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f;
    });
    if (path.isEmpty() || hasControl || path.startsWith(QLatin1Char('/')) ||
        path.contains(QLatin1Char('\\'))) {
        return false;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::none_of(parts.begin(), parts.end(), [](const QString &part) {
        return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
    });
}

// Only plain files and folders, by both the Windows letters and the Unix mode; anything the
// listing says that is not understood here counts against.
bool isPlainFileOrFolder(const ListedEntry &entry)
{
    // Each word is judged alone: a ten-character word not starting upper-case is a Unix mode whose
    // type letter must be "d" for folders and "-" for files, so a link's "l" fails; other words
    // may use only R, H, S, D and A. "A -rw-r--r--" passes for a file, and empty attributes pass.
    for (const QString &part : entry.attributes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const bool isUnixMode = part.size() == 10 && !part.at(0).isUpper();
        if (isUnixMode && part.at(0) != (entry.isFolder ? QLatin1Char('d') : QLatin1Char('-'))) {
            return false;
        }
        if (!isUnixMode && !std::all_of(part.begin(), part.end(), [](QChar c) {
                return QStringLiteral("RHSDA").contains(c);
            })) {
            return false;
        }
    }
    return true;
}

bool mayBeSplit(const QVector<ListedEntry> &entries)
{
    QSet<QString> paths;
    QSet<QString> parents;
    for (const ListedEntry &entry : entries) {
        if (!isPlainRelativePath(entry.path) || !isPlainFileOrFolder(entry) ||
            paths.contains(entry.path)) {
            return false;
        }
        paths.insert(entry.path);
        // For "a/b/c" this adds "a" and "a/b"; a leading slash was already rejected, so the first
        // slash is never at 0.
        for (int slash = entry.path.indexOf(QLatin1Char('/')); slash > 0;
             slash = entry.path.indexOf(QLatin1Char('/'), slash + 1)) {
            parents.insert(entry.path.left(slash));
        }
    }
    // A file whose path is also some entry's parent, such as a file "a" beside "a/b", would be a
    // file and a folder at once.
    return std::none_of(entries.begin(), entries.end(), [&](const ListedEntry &entry) {
        return !entry.isFolder && parents.contains(entry.path);
    });
}

} // namespace

bool parsePackageListing(const QByteArray &listing, QVector<ListedEntry> *entries)
{
    entries->clear();
    // The archive's own properties come first, up to a line of dashes.
    const int entriesStart = listing.indexOf("\n----------");
    if (entriesStart < 0) {
        return false;
    }
    const int firstLine = listing.indexOf('\n', entriesStart + 1);
    for (const QByteArray &line : listing.mid(firstLine + 1).split('\n')) {
        // A trailing "\r" is cut so listings with Windows line endings parse as well.
        if (!addField(line.endsWith('\r') ? line.chopped(1) : line, entries)) {
            return false;
        }
    }
    return true;
}

qint64 totalUnpackedSize(const QVector<ListedEntry> &entries)
{
    qint64 total = 0;
    for (const ListedEntry &entry : entries) {
        // Comparing against the room left before adding keeps the sum from overflowing.
        if (entry.size > std::numeric_limits<qint64>::max() - total) {
            return -1;
        }
        total += entry.size;
    }
    return total;
}

QStringList filesForSecondUnpacker(const QVector<ListedEntry> &entries, qint64 minimumSize)
{
    QVector<const ListedEntry *> files;
    for (const ListedEntry &entry : entries) {
        if (!entry.isFolder) {
            // Pointers into entries stay valid because entries is not changed while they are used.
            files.append(&entry);
        }
    }
    const qint64 total = totalUnpackedSize(entries);
    // Folders count towards the total as well.
    if (files.size() < 2 || total < 0 || total < minimumSize || !mayBeSplit(entries)) {
        return {};
    }
    // Largest first, each to the lighter share, so that neither process waits long for the
    // other.
    std::stable_sort(files.begin(), files.end(),
                     [](const ListedEntry *a, const ListedEntry *b) { return a->size > b->size; });
    qint64 firstShare = 0;
    qint64 secondShare = 0;
    QStringList second;
    // Each file goes to the second share only while it is strictly lighter, so ties go to the
    // first: sizes 5, 4, 3, 2 give first 5, second 4, second 7, then first 7. Only the second's
    // paths are returned; the first process unpacks everything else.
    for (const ListedEntry *file : qAsConst(files)) {
        if (secondShare < firstShare) {
            secondShare += file->size;
            second.append(file->path);
        } else {
            firstShare += file->size;
        }
    }
    return second;
}
