#pragma once

#include "consoletoken.h"

#include <QObject>

class QTcpSocket;
struct PeerProcess;
struct RequestHead;

// Lets a connection on to the WebSocket handshake only when the user's own front end or a
// native program of the user asks, and answers every other one with 403 before a page
// could see the channel open; a request that asks for no WebSocket gets 400. The rule and its
// reasons are in docs/security.md.
class HandshakeGate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(HandshakeGate)

public:
    // A request head that has not ended by then is refused.
    static constexpr int MaxRequestHeadSize = 64 * 1024;

    explicit HandshakeGate(QObject *parent = nullptr);

    // A new console token for each start of the channel.
    bool renewToken();
    // Reads the request head as it arrives, without consuming it, and decides once it is
    // complete: admitted() or a refusal. The socket stays owned by its parent.
    void watch(QTcpSocket *socket);

signals:
    void admitted(QTcpSocket *socket);

private:
    void inspect(QTcpSocket *socket);
    bool admits(const RequestHead &head, const PeerProcess &peer) const;
    static void refuse(QTcpSocket *socket, const QByteArray &response);

    ConsoleToken m_token;
};
