/*
 * Reads memory and CPU figures of a process from Linux /proc files, giving -1 when they cannot be
 * read.
 */
#include "processstatus.h"

#include <QDir>
#include <QFile>
#include <QList>

qint64 processStatusKiB(qint64 processId, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(processId));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // A line "VmRSS:   1234 kB" gives 1234: the text after the field is trimmed and cut at its
        // first space.
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

qint64 processCpuNs(qint64 processId)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(processId);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return -1;
    qint64 total = 0;
    for (const QString &thread : threads) {
        QFile schedstat(tasks + QLatin1Char('/') + thread + QStringLiteral("/schedstat"));
        // Threads that exit between listing and opening are skipped; schedstat's first field is
        // CPU nanoseconds.
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').first().toLongLong();
    }
    return total;
}
