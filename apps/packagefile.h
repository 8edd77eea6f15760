#pragma once

#include "digestthread.h"

#include <QString>
#include <QtGlobal>
#include <memory>

class PackageReply;
class QFile;

// The package file a transfer fills: every byte written is hashed beside the writes, so that
// the digest is ready with the last byte, and a package begun earlier is hashed once when it
// is taken up.
class PackageFile
{
public:
    PackageFile();
    ~PackageFile();
    PackageFile(const PackageFile &) = delete;
    PackageFile &operator=(const PackageFile &) = delete;

    // Opens an empty file at path, replacing what was there. False, with a log line, when it
    // cannot be opened.
    bool create(const QString &path);
    // Opens the file at path keeping what it holds, and hashes that. False, with nothing
    // open, when there is no such file or it cannot be read.
    bool resume(const QString &path);
    // Moves one piece of what source has ready into the file: the bytes moved, 0 when none
    // are ready, -1 (with a log line) when the write failed.
    qint64 appendFrom(PackageReply &source);
    // Empties the file, for a transfer that starts again from the first byte.
    bool startOver();
    void close();

    // The bytes on disk, every one of them given to the hash.
    qint64 size() const { return m_written; }
    // Their MD5 digest in lower-case hexadecimal, once the hash has caught up with them.
    QString digest();

private:
    bool hashWhatIsThere();

    std::unique_ptr<QFile> m_file;
    // Its buffers carry the package from the reply to the file and on to the hash.
    DigestThread m_digest;
    qint64 m_written = 0;
};
