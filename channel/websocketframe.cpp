/*
 * Builds the frames the server sends and reads the header of any frame, in the WebSocket wire
 * layout: a first byte of FIN and opcode, a length byte, an optional 2- or 8-byte big-endian
 * extended length, then the payload.
 */
#include "websocketframe.h"

#include <QtEndian>

namespace WebSocketFrame {

// The length field picks the smallest form: a size of 200 writes 126 and two length bytes (header
// of 4), and a size of 70000 writes 127 and eight length bytes (header of 10); the mask bit stays
// clear.
void append(QByteArray &out, Opcode opcode, const char *payload, int size)
{
    char header[10];
    int headerSize = 2;
    header[0] = char(0x80 | opcode);
    if (size < 126) {
        header[1] = char(size);
    } else if (size <= 0xffff) {
        header[1] = char(126);
        qToBigEndian(quint16(size), header + 2);
        headerSize = 4;
    } else {
        header[1] = char(127);
        qToBigEndian(quint64(size), header + 2);
        headerSize = 10;
    }
    out.append(header, headerSize);
    out.append(payload, size);
}

void append(QByteArray &out, Opcode opcode, const QByteArray &payload)
{
    append(out, opcode, payload.constData(), payload.size());
}

bool readHeader(const uchar *data, int available, Header *header)
{
    if (available < 2)
        return false;
    // The mask bit is only reported here; the mask key that follows is not counted in size.
    header->fin = data[0] & 0x80;
    header->reserved = data[0] & 0x70;
    header->opcode = data[0] & 0x0f;
    header->masked = data[1] & 0x80;
    header->payloadLength = data[1] & 0x7f;
    header->size = 2;
    // A second byte of 0xFE, for example, means masked with a 16-bit length, so four bytes must be
    // there before the header can be read.
    if (header->payloadLength == 126) {
        if (available < 4)
            return false;
        header->payloadLength = qFromBigEndian<quint16>(data + 2);
        header->size = 4;
    } else if (header->payloadLength == 127) {
        if (available < 10)
            return false;
        header->payloadLength = qFromBigEndian<quint64>(data + 2);
        header->size = 10;
    }
    return true;
}

QByteArray closePayload(int code, const QString &reason)
{
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian(quint16(code), payload.data());
    // The code takes two bytes, so the reason is cut to 123 bytes to keep the payload within a
    // control frame.
    payload += reason.toUtf8().left(MaxControlPayload - 2);
    return payload;
}

} // namespace WebSocketFrame
