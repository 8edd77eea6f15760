/*
 * Test helpers for packages and installed trees. writePackage has a python3 child write a zip from
 * entries passed as JSON on stdin, and claimUnpackedSize rewrites the size fields of an existing
 * zip in place. noise makes seeded incompressible bytes. treeSnapshot, with describe and md5Hex,
 * reduces a folder to a map that can be compared, and runInstalled starts a program and returns
 * its standard output.
 */
#include "packagefixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

// Reads {path, entries} from stdin. A mode below zero writes the entry as from MS-DOS, with only
// the folder attribute; otherwise the entry is written as from Unix, with type and permission bits
// in the high 16 attribute bits. Only files are deflated, and content arrives base64 so that any
// bytes survive the JSON.
const char writerScript[] = R"(
import base64, json, stat, sys, zipfile
package = json.load(sys.stdin)
types = {"file": stat.S_IFREG, "link": stat.S_IFLNK, "folder": stat.S_IFDIR}
with zipfile.ZipFile(package["path"], "w") as archive:
    for entry in package["entries"]:
        info = zipfile.ZipInfo(entry["name"], date_time=(2024, 1, 1, 0, 0, 0))
        dosFolder = 0x10 if entry["kind"] == "folder" else 0
        if entry["mode"] < 0:
            info.create_system = 0
            info.external_attr = dosFolder
        else:
            info.create_system = 3
            info.external_attr = ((types[entry["kind"]] | entry["mode"]) << 16) | dosFolder
        if entry["kind"] == "file":
            info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, base64.b64decode(entry["content"]))
)";

QString kindName(PackageEntry::Kind kind)
{
    switch (kind) {
    case PackageEntry::Link:
        return QStringLiteral("link");
    case PackageEntry::Folder:
        return QStringLiteral("folder");
    case PackageEntry::File:
        break;
    }
    // Reached for File and for any value outside the enum.
    return QStringLiteral("file");
}

QString describe(const QFileInfo &entry)
{
    // Checked first, since isDir would answer for the link's target; a link is described by its
    // target alone.
    if (entry.isSymLink()) {
        return QStringLiteral("link ") + entry.symLinkTarget();
    }
    const QString permissions = QString::number(int(entry.permissions()), 16);
    if (entry.isDir()) {
        return QStringLiteral("folder ") + permissions;
    }
    // An unreadable file ends in an empty digest, since md5Hex then returns an empty string.
    return QStringLiteral("file ") + permissions + QLatin1Char(' ') +
           md5Hex(entry.absoluteFilePath());
}

} // namespace

bool writePackage(const QString &path, const QVector<PackageEntry> &entries)
{
    QJsonArray list;
    for (const PackageEntry &entry : entries) {
        list.append(QJsonObject{{"name", entry.name},
                                {"content", QString::fromLatin1(entry.content.toBase64())},
                                {"kind", kindName(entry.kind)},
                                {"mode", entry.unixMode}});
    }
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(writerScript)});
    if (!python.waitForStarted()) {
        return false;
    }
    // The whole JSON is written and stdin closed before waiting, because the script reads to the
    // end of its input.
    python.write(QJsonDocument(QJsonObject{{"path", path}, {"entries", list}}).toJson());
    python.closeWriteChannel();
    // False if python3 cannot start, runs past 60 s, crashes or exits nonzero.
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit &&
           python.exitCode() == 0;
}

bool claimUnpackedSize(const QString &path, quint32 sizePerEntry)
{
    QFile package(path);
    if (!package.open(QIODevice::ReadWrite)) {
        return false;
    }
    QByteArray bytes = package.readAll();
    const auto patch = [&](const QByteArray &signature, int sizeOffset) {
        int count = 0;
        for (int at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 4)) {
            for (int i = 0; i < 4; ++i) {
                // Little-endian: a sizePerEntry of 0x01020304 is stored as the bytes 04 03 02 01.
                bytes[at + sizeOffset + i] = char((sizePerEntry >> (8 * i)) & 0xff);
            }
            ++count;
        }
        return count;
    };
    // Local headers and the central directory both carry the size; a reader may take either.
    if (patch(QByteArray("PK\x03\x04", 4), 22) == 0 ||
        patch(QByteArray("PK\x01\x02", 4), 24) == 0) {
        return false;
    }
    // Both header kinds must have been found to get here. The byte count never changes, so writing
    // from offset 0 replaces the whole content exactly.
    return package.seek(0) && package.write(bytes) == bytes.size();
}

QByteArray noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The seed only sets the starting state. Three shift-and-xor steps advance it for each byte,
    // and each byte is the low 8 bits of the state.
    quint32 x = 2463534242u ^ (seed * 2654435761u);
    for (char &c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

QString md5Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

QMap<QString, QString> treeSnapshot(const QString &folder, const QString &excluded)
{
    QMap<QString, QString> snapshot;
    const QDir root(folder);
    // Hidden and System take in dot files and broken links; subfolders are walked, but links to
    // folders are not followed into.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = root.relativeFilePath(it.filePath());
        // Matches excluded itself and paths under it only: with excluded "cache", "cache/a" is
        // skipped while "cache2" is kept.
        if (!excluded.isEmpty() &&
            (relative == excluded || relative.startsWith(excluded + QLatin1Char('/')))) {
            continue;
        }
        snapshot.insert(relative, describe(it.fileInfo()));
    }
    return snapshot;
}

QByteArray runInstalled(const QString &path)
{
    QProcess process;
    process.start(path, QStringList());
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit) {
        // A crash or a run longer than 10 s returns this marker instead of output, so a comparison
        // with the expected output fails and shows why. A nonzero exit code still returns what was
        // printed.
        return "<did not run: " + process.errorString().toUtf8() + ">";
    }
    return process.readAllStandardOutput();
}
