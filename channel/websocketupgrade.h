#pragma once

#include <QByteArray>

struct RequestHead;

// The WebSocket opening handshake as the server answers it.
namespace WebSocketUpgrade {

// A GET that asks for a WebSocket of the one version we speak, with a well-formed key.
bool isRequested(const RequestHead &head);
// "101 Switching Protocols" with the accept value for the request's key.
QByteArray reply(const QByteArray &webSocketKey);
// The answer to a request that does not ask for a WebSocket the way isRequested() wants.
QByteArray badRequestReply();

} // namespace WebSocketUpgrade
