/*
 * Decides whether a parsed request head asks for a WebSocket and writes the server's HTTP answers
 * to it: the 101 reply carrying the accept value derived from the client's key, or a 400 that
 * names the supported version and closes.
 */
#include "websocketupgrade.h"

#include "requesthead.h"

#include <QCryptographicHash>
#include <QList>

namespace {

// Whether a comma-separated header value holds the token, in any case.
bool hasToken(const QByteArray &value, const QByteArray &token)
{
    const QList<QByteArray> tokens = value.split(',');
    for (const QByteArray &each : tokens) {
        // The token must be given in lower case; "keep-alive, Upgrade" holds "upgrade".
        if (each.trimmed().toLower() == token)
            return true;
    }
    return false;
}

} // namespace

namespace WebSocketUpgrade {

bool isRequested(const RequestHead &head)
{
    // The round trip requires the canonical base64 of exactly 16 bytes, so a key with missing
    // padding, spaces or another length fails.
    const QByteArray key = QByteArray::fromBase64(head.webSocketKey);
    return head.method == "GET" && hasToken(head.upgrade, "websocket") &&
           hasToken(head.connection, "upgrade") && head.webSocketVersion == "13" &&
           key.size() == 16 && key.toBase64() == head.webSocketKey;
}

QByteArray reply(const QByteArray &webSocketKey)
{
    // The key text as sent, not its decoded bytes, is joined with the fixed protocol constant,
    // hashed with SHA-1 and base64-encoded.
    const QByteArray accept =
        QCryptographicHash::hash(webSocketKey + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                 QCryptographicHash::Sha1)
            .toBase64();
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
}

QByteArray badRequestReply()
{
    return "HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n"
           "Connection: close\r\n\r\n";
}

} // namespace WebSocketUpgrade
