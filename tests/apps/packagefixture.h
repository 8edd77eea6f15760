#pragma once

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVector>

// One entry of a test package, as any tool on any system might have written it.
struct PackageEntry
{
    enum Kind
    {
        File,
        Link,   // content is the link's target
        Folder, // name ends with "/"
    };
    QString name;
    QByteArray content;
    Kind kind = File;
    // Unix permission bits; -1 for none at all, as tools on Windows write entries.
    int unixMode = 0644;
};

Q_DECLARE_METATYPE(PackageEntry)

// Writes a zip archive with Python's zipfile module, which writes names, modes and links
// exactly as given, "../" and absolute names included.
bool writePackage(const QString &path, const QVector<PackageEntry> &entries);

// Makes every entry of the zip archive at path say that it unpacks to sizePerEntry bytes, as
// the entries of a zip bomb do, while their content stays as small as it is.
bool claimUnpackedSize(const QString &path, quint32 sizePerEntry);

QString md5Hex(const QString &path);

// Bytes that do not compress, so that a package is as large as its content, and without a
// short period, so that a chunk written twice or out of order shows. Each seed gives its own
// sequence.
QByteArray noise(int size, quint32 seed = 0);

// Every entry under folder, by relative path: its type, permissions and content digest or
// link target, so that any change to the tree shows as a difference. Entries under the
// relative path excluded are left out.
QMap<QString, QString> treeSnapshot(const QString &folder, const QString &excluded = QString());

// Runs an installed executable as a user would, giving what it prints.
QByteArray runInstalled(const QString &path);
