#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class HandshakeGate;
class QTcpServer;
class QTcpSocket;
class WebSocketConnection;

// The loopback WebSocket channel to the front end: every text message from any client is
// emitted as one signal, and every message sent goes to all connected clients alike.
class ZorvaWebSocketServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ZorvaWebSocketServer)

public:
    static constexpr quint16 Port = 39847;
    // Larger messages or frames drop their client instead of exhausting memory.
    static constexpr qint64 MaxIncomingSize = 16 * 1024 * 1024;
    // A connection that has not completed its handshake by then is closed.
    static constexpr int HandshakeTimeoutMs = 5000;
    // A client that does not read what it is sent is dropped once more than this waits for it.
    static constexpr qint64 MaxUnsentBytes = 16 * 1024 * 1024;
    // Connections beyond this are refused, long before the process runs out of descriptors.
    static constexpr int MaxConnections = 256;

    // The process-wide server, created without a parent on the first call after start or
    // after the previous one was destroyed. Whoever ends the channel deletes it.
    static ZorvaWebSocketServer *instance();
    // Library tests listen on a port of their own, so that they run in parallel; 0 restores
    // the front end's port.
    static void setPortForTests(quint16 port);
    // The port the next startListen() takes.
    static quint16 port();
    ~ZorvaWebSocketServer() override;

    // False when 127.0.0.1:port() cannot be listened on. Each start writes a new console
    // token.
    bool startListen();
    // Closes the port; connected clients stay until the server is deleted.
    void stopListen();
    void send(const QString &message);

signals:
    void ZorvaWebSocketServerNewConnection();
    void ZorvaWebSocketServerReceiveMessage(QString message);

public slots:
    void OnDiscconnected();
    void OnReceiveMessage(QString message);
    void OnNewConnection();

private:
    ZorvaWebSocketServer();

    void acceptTcpConnections();
    // Answers the handshake of a connection the gate has let on, and takes it over.
    void upgrade(QTcpSocket *socket);
    void closeIfNotAccepted(QTcpSocket *socket);
    void logCloseReason(const WebSocketConnection *client);
    // Sends to one client, or drops it when it has stopped reading.
    void sendTo(WebSocketConnection *client, const QByteArray &message);
    // A client alone on the channel has its next message waited for briefly after each answer.
    void updateWaitingForNextMessage();

    // Deleted later by the destructor, which may run while one of the connections it accepted
    // is being handled; they are its children until they are upgraded.
    QTcpServer *m_listener = nullptr;
    // Ours; decides each connection before its handshake is answered.
    HandshakeGate *m_gate = nullptr;
    // Children; removed ones are deleted once closed.
    QList<WebSocketConnection *> m_clients;
    // Upgraded, waiting for OnNewConnection() to take it on.
    WebSocketConnection *m_pending = nullptr;
    // Accepted connections whose handshake is under way; they count towards MaxConnections.
    QSet<QTcpSocket *> m_handshaking;
};
