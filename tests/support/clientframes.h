#pragma once

#include <QByteArray>

// A WebSocket frame as a client sends it, masked with a key that changes every byte; the
// flags make the malformed frames a server must refuse.
QByteArray clientFrame(int opcode, const QByteArray &payload, bool fin = true, bool masked = true,
                       int reservedBits = 0);
