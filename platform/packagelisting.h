#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// One entry of a package as the 7z tool's technical listing describes it.
struct ListedEntry
{
    QString path;
    qint64 size = 0;
    bool isFolder = false;
    // Windows attribute letters, then the Unix mode when the entry carries one.
    QString attributes;
};

// The entries of a package from the text of a technical listing (7z l -slt); false when the
// text is no such listing or a size is not a number.
bool parsePackageListing(const QByteArray &listing, QVector<ListedEntry> *entries);

// The sum of the entries' sizes; -1 when it does not fit in 64 bits. An archive may lie about
// its sizes: this is a bound to check before unpacking, not a promise.
qint64 totalUnpackedSize(const QVector<ListedEntry> &entries);

// The files a second 7z process should unpack while a first one unpacks everything else into
// the same folder, balanced by size. Empty, for one process to unpack it all, when the
// package is smaller than minimumSize or has fewer than two files, and whenever two processes
// could trip over each other: a link (one could write through a link the other made), a
// name that is not a plain relative path, a name given twice, or a file that is also a
// folder.
QStringList filesForSecondUnpacker(const QVector<ListedEntry> &entries, qint64 minimumSize);
