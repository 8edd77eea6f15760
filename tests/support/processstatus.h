#pragma once

#include <QByteArray>
#include <QtGlobal>

// A field of /proc/<id>/status given in KiB, such as "VmRSS:" or "VmHWM:"; -1 once the
// process is gone. Memory figures of tests and benchmarks come from here.
qint64 processStatusKiB(qint64 processId, const QByteArray &field);

// The CPU time the process's threads that are still alive have spent, in nanoseconds, from
// their /proc/<id>/task/*/schedstat; -1 once the process is gone. Finer than the clock ticks
// of /proc/<id>/stat, which round a short start-up to zero.
qint64 processCpuNs(qint64 processId);
