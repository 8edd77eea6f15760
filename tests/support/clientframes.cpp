/*
 * Builds one WebSocket frame. Its first byte holds the FIN flag, the reserved bits and the opcode.
 * The length field takes the shortest of its three sizes. When masked, a fixed four-byte key
 * follows, and then the payload XORed with that key.
 */
#include "clientframes.h"

#include <QtEndian>

QByteArray clientFrame(int opcode, const QByteArray &payload, bool fin, bool masked,
                       int reservedBits)
{
    // reservedBits is ORed in unshifted, so callers pass the bits already in place, e.g. 0x40.
    QByteArray frame(1, char((fin ? 0x80 : 0) | reservedBits | opcode));
    const quint64 size = quint64(payload.size());
    const char maskBit = masked ? char(0x80) : char(0);
    // Lengths under 126 fit in the second byte. A value of 126 or 127 there means a 16- or 64-bit
    // big-endian length follows, e.g. a 300-byte payload gives 126 and then 0x01 0x2C.
    if (size < 126) {
        frame += char(maskBit | char(size));
    } else if (size <= 0xffff) {
        frame += char(maskBit | 126);
        frame += QByteArray(2, '\0');
        qToBigEndian(quint16(size), frame.data() + frame.size() - 2);
    } else {
        frame += char(maskBit | 127);
        frame += QByteArray(8, '\0');
        qToBigEndian(size, frame.data() + frame.size() - 8);
    }
    if (!masked)
        return frame + payload;
    const QByteArray mask("\x12\x34\x56\x78", 4);
    frame += mask;
    for (int i = 0; i < payload.size(); ++i)
        frame += char(payload.at(i) ^ mask.at(i % 4));
    return frame;
}
