#pragma once

#include <QString>
#include <QtGlobal>

// Keeps a package within the free space of its disk, less the margin: the rest of the
// package is weighed as soon as its length is known, and the disk is looked at again every
// megabyte, so that a package without a length, or other writers on the same disk, never
// take the margin.
class DiskSpaceWatch
{
public:
    // Starts watching for a package that is written to packagePath from its first byte.
    void watch(const QString &packagePath);
    // Whether the rest of a package of length bytes (-1: unknown), written bytes of which are
    // on disk, fits now. Logs both figures when it does not.
    bool fits(qint64 written, qint64 length);
    // The same, asked only once a megabyte has been written since the last look.
    bool stillFits(qint64 written, qint64 length);

private:
    QString m_packagePath;
    qint64 m_lookedAt = 0; // the bytes written when the free space was last looked at
};
