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
    const bool listening = m_listener->listen(QHostAddress::LocalHost, port());
    qDebug() << "start listen";
    if (!listening) {
        qDebug() << "listen failed " << port() << m_listener->errorString();
        return false;
    }
    m_gate->renewToken();
    return true;
}

void ZorvaWebSocketServer::stopListen()
{
    if (m_listener)
        m_listener->close();
}

void ZorvaWebSocketServer::send(const QString &message)
{
    qDebug() << " Send  " << message;
    for (QWebSocket *socket : qAsConst(m_clients)) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->sendTextMessage(message);
    }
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
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}

void ZorvaWebSocketServer::OnReceiveMessage(QString message)
{
    qDebug() << "Recv " << redactSecrets(message, {QStringLiteral("password")});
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
    socket->abort();
}

void ZorvaWebSocketServer::logCloseReason(const QWebSocket *socket)
{
    if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        qDebug() << "message too large, client dropped " << socket->closeReason();
}
