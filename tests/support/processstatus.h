#pragma once

#include <QByteArray>
#include <QtGlobal>

// A field of /proc/<id>/status given in KiB, such as "VmRSS:" or "VmHWM:"; -1 once the
// process is gone. Memory figures of tests and benchmarks come from here.
qint64 processStatusKiB(qint64 processId, const QByteArray &field);
