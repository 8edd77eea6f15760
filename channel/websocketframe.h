#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The pieces of the WebSocket wire format that both directions share, and the frames the
// server writes (never masked).
namespace WebSocketFrame {

enum Opcode : int
{
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

enum CloseCode : int
{
    NormalClosure = 1000,
    GoingAway = 1001,
    ProtocolError = 1002,
    NoStatus = 1005,
    WrongDatatype = 1007,
    TooMuchData = 1009,
};

// Control frames carry at most this much.
constexpr int MaxControlPayload = 125;

// The first bytes of a frame, up to the mask or payload.
struct Header
{
    bool fin = false;
    // Any of the three bits an extension would use.
    bool reserved = false;
    int opcode = 0;
    bool masked = false;
    quint64 payloadLength = 0;
    // How many bytes the header takes, the mask not counted.
    int size = 0;
};

// Reads the header of the frame at data; false while fewer of its bytes than it takes are
// there.
bool readHeader(const uchar *data, int available, Header *header);

// Appends one whole frame with the given payload to out.
void append(QByteArray &out, Opcode opcode, const char *payload, int size);
void append(QByteArray &out, Opcode opcode, const QByteArray &payload);
// A close frame's payload: the code, then the reason in UTF-8, cut to fit a control frame.
QByteArray closePayload(int code, const QString &reason);

} // namespace WebSocketFrame
