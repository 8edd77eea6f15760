#pragma once

#include <QtGlobal>

// A loopback port of this test process's own, chosen on the first call while it is free, so
// that tests of the WebSocket channel run side by side instead of queueing for the front
// end's port.
quint16 testServerPort();
