#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// What became of one atomic file write; only a complete write replaces the previous file.
struct AtomicWriteResult
{
    bool opened = false;
    bool written = false;
    QString errorString;

    explicit operator bool() const { return written; }
};

// Replaces the file at path with contents, or leaves the previous file whole: every state file
// goes through here, so that a crash, a full disk or a short write never leaves half a file.
// Non-empty permissions are set on the new file before it replaces the old one.
AtomicWriteResult writeFileAtomically(const QString &path, const QByteArray &contents,
                                      QFileDevice::Permissions permissions = {});
