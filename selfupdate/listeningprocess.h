#pragma once

#include <QtGlobal>

// Whether that process itself listens on the TCP port, so that another program on the port,
// such as a Halvyn from another folder, never passes for it. Where the kernel's socket tables
// cannot be read, any listener on 127.0.0.1 counts.
bool listensOnPort(qint64 processId, quint16 port);
