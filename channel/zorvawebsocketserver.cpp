#include "zorvawebsocketserver.h"

#include "handshakegate.h"
#include "logredaction.h"

#include <QDebug>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <utility>

namespace {

ZorvaWebSocketServer *s_instance = nullptr;
quint16 s_portForTests = 0;

} // namespace

ZorvaWebSocketServer *ZorvaWebSocketServer::instance()
{
    if (!s_instance)
        s_instance = new ZorvaWebSocketServer;
    return s_instance;
}

void ZorvaWebSocketServer::setPortForTests(quint16 port)
{
    s_portForTests = port;
}

quint16 ZorvaWebSocketServer::port()
{
    return s_portForTests != 0 ? s_portForTests : Port;
}

ZorvaWebSocketServer::ZorvaWebSocketServer()
    : m_server(new QWebSocketServer(QStringLiteral("server"), QWebSocketServer::NonSecureMode)),
      m_listener(new QTcpServer(m_server)), m_gate(new HandshakeGate(this))
{
    connect(m_server, &QWebSocketServer::newConnection, this,
            &ZorvaWebSocketServer::OnNewConnection);
    connect(m_gate, &HandshakeGate::admitted, m_server, &QWebSocketServer::handleConnection);
    connect(m_listener, &QTcpServer::newConnection, this,
            &ZorvaWebSocketServer::acceptTcpConnections);
}

ZorvaWebSocketServer::~ZorvaWebSocketServer()
{
    qDebug() << "delete websocket";
    m_transports.clear();
    const QList<QWebSocket *> clients = std::exchange(m_clients, {});
    for (QWebSocket *socket : clients) {
        // Closing the socket emits disconnected(), which must not reach a half-destroyed us.
        socket->disconnect(this);
        delete socket;
    }
    if (m_server) {
        m_listener->close();
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
        m_listener = nullptr;
    }
    s_instance = nullptr;
}

bool ZorvaWebSocketServer::startListen()
{
    if (!m_server)
        return false;
    // Before the port opens: whoever sees it open may read the token at once.
    m_gate->renewToken();
    const bool listening = m_listener->listen(QHostAddress::LocalHost, port());
    qDebug() << "start listen";
    if (!listening) {
        qDebug() << "listen failed " << port() << m_listener->errorString();
        return false;
    }
    return true;
}

void ZorvaWebSocketServer::stopListen()
{
    if (m_listener)
        m_listener->close();
}

void ZorvaWebSocketServer::send(const QString &message)
{
    qDebug() << " Send  " << cappedForLog(message);
    // A copy: a client dropped on the way leaves the list.
    const QList<QWebSocket *> clients = m_clients;
    for (QWebSocket *socket : clients) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            sendTo(socket, message);
    }
}

void ZorvaWebSocketServer::sendTo(QWebSocket *socket, const QString &message)
{
    const QTcpSocket *transport = m_transports.value(socket);
    const qint64 unsent = transport ? transport->bytesToWrite() : 0;
    // One large message may go to a client that reads; a backlog means it has stopped.
    if (unsent > MaxUnsentBytes) {
        qDebug() << "client does not read, dropped " << socket->peerPort() << unsent;
        m_clients.removeOne(socket);
        m_transports.remove(socket);
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->sendTextMessage(message);
}

void ZorvaWebSocketServer::OnDiscconnected()
{
    if (!m_server)
        return;
    qDebug() << "断开连接";
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if ((*it)->state() == QAbstractSocket::UnconnectedState) {
            // Nothing else holds it, and a client that reconnects often must not pile up.
            (*it)->deleteLater();
            m_transports.remove(*it);
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}

void ZorvaWebSocketServer::OnReceiveMessage(QString message)
{
    // Cut first: a 16 MiB message would cost seconds to parse, and six times its size once
    // the log has escaped its control characters.
    qDebug() << "Recv " << redactSecrets(cappedForLog(message), {QStringLiteral("password")});
    emit ZorvaWebSocketServerReceiveMessage(message);
}

void ZorvaWebSocketServer::OnNewConnection()
{
    qDebug() << "new connection";
    if (!m_server)
        return;
    QWebSocket *socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    // The WebSocket writes through the TCP connection it was upgraded from.
    for (auto it = m_handshaking.begin(); it != m_handshaking.end(); ++it) {
        if ((*it)->peerPort() == socket->peerPort()) {
            m_transports.insert(socket, *it);
            m_handshaking.erase(it);
            break;
        }
    }
    socket->setMaxAllowedIncomingMessageSize(MaxIncomingSize);
    socket->setMaxAllowedIncomingFrameSize(MaxIncomingSize);
    connect(socket, &QWebSocket::textMessageReceived, this,
            &ZorvaWebSocketServer::OnReceiveMessage);
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { logCloseReason(socket); });
    connect(socket, &QWebSocket::disconnected, this, &ZorvaWebSocketServer::OnDiscconnected);
    m_clients.append(socket);
    emit ZorvaWebSocketServerNewConnection();
}

void ZorvaWebSocketServer::acceptTcpConnections()
{
    while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
        if (m_clients.size() + m_handshaking.size() >= MaxConnections) {
            qDebug() << "too many connections, refused " << socket->peerPort();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_handshaking.insert(socket);
        connect(socket, &QTcpSocket::disconnected, this,
                [this, socket] { m_handshaking.remove(socket); });
        connect(socket, &QObject::destroyed, this,
                [this, socket] { m_handshaking.remove(socket); });
        // Without it, Nagle's algorithm and delayed ACKs hold small replies for up to 40 ms.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The timer goes with the socket, which the server deletes once it disconnects; the
        // socket itself may outlive us until the server's deferred deletion.
        const QPointer<ZorvaWebSocketServer> self(this);
        QTimer::singleShot(HandshakeTimeoutMs, socket, [self, socket] {
            if (self)
                self->closeIfNotAccepted(socket);
        });
        m_gate->watch(socket);
    }
}

void ZorvaWebSocketServer::closeIfNotAccepted(QTcpSocket *socket)
{
    const bool accepted =
        std::any_of(m_clients.cbegin(), m_clients.cend(), [socket](const QWebSocket *client) {
            return client->peerPort() == socket->peerPort();
        });
    if (accepted)
        return;
    qDebug() << "handshake timeout " << socket->peerPort();
    m_handshaking.remove(socket);
    socket->abort();
}

void ZorvaWebSocketServer::logCloseReason(const QWebSocket *socket)
{
    if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        qDebug() << "message too large, client dropped " << socket->closeReason();
}
