/*
 * Checks a package being written against its disk's free space. fits weighs the bytes still to
 * come against the space left above the policy margin, and stillFits calls it only once
 * lookInterval more bytes have been written since the last look.
 */
#include "diskspacewatch.h"

#include "transferpolicy.h"

#include <QDebug>

namespace {

// Below the margin, so that no transfer overshoots it between two looks.
constexpr qint64 lookInterval = 1024 * 1024;

} // namespace

void DiskSpaceWatch::watch(const QString &packagePath)
{
    m_packagePath = packagePath;
    m_lookedAt = 0;
}

bool DiskSpaceWatch::fits(qint64 written, qint64 length)
{
    m_lookedAt = written;
    const qint64 needed = length > 0 ? length - written : 0;
    const qint64 available = freeSpaceAt(m_packagePath);
    const qint64 margin = transferLimits().freeSpaceMargin;
    // A negative free space passes. With 10 MB needed and a 100 MB margin, 105 MB free fails.
    if (available < 0 || available - margin >= needed) {
        return true;
    }
    qDebug() << "not enough disk space for package " << m_packagePath << "needs" << needed
             << "bytes and" << margin << "to spare," << available << "free";
    return false;
}

bool DiskSpaceWatch::stillFits(qint64 written, qint64 length)
{
    return written - m_lookedAt < lookInterval || fits(written, length);
}
