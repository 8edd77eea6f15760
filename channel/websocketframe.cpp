#include "websocketframe.h"

#include <QtEndian>

namespace WebSocketFrame {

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

QByteArray closePayload(int code, const QString &reason)
{
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian(quint16(code), payload.data());
    payload += reason.toUtf8().left(MaxControlPayload - 2);
    return payload;
}

} // namespace WebSocketFrame
