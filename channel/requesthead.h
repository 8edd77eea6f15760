#pragma once

#include <QByteArray>

// What the handshake rule and the WebSocket upgrade need from an HTTP request head. A header
// given more than once keeps all its values, joined by ", ", so that a doubled Host never
// looks like one host.
struct RequestHead
{
    // The request target, "/?token=..." for instance.
    QByteArray target;
    QByteArray host;
    bool hasHost = false;
    QByteArray origin;
    bool hasOrigin = false;
    QByteArray method;
    // Empty when the header is missing.
    QByteArray upgrade;
    QByteArray connection;
    QByteArray webSocketKey;
    QByteArray webSocketVersion;

    // The head without its closing blank line.
    static RequestHead parse(const QByteArray &head);
    // The value of the target's "token" query item, percent-decoded; empty when there is none.
    QByteArray token() const;
};
