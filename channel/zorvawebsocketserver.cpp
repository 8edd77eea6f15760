#include "zorvawebsocketserver.h"

#include "handshakegate.h"
#include "logfilesink.h"
#include "logquoting.h"
#include "logredaction.h"
#include "requesthead.h"
#include "websocketconnection.h"
#include "websocketframe.h"
#include "websocketupgrade.h"

#include <QDebug>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    : m_listener(new QTcpServer), m_gate(new HandshakeGate(this))
{
    connect(m_gate, &HandshakeGate::admitted, this, &ZorvaWebSocketServer::upgrade);
    connect(m_listener, &QTcpServer::newConnection, this,
            &ZorvaWebSocketServer::acceptTcpConnections);
}

ZorvaWebSocketServer::~ZorvaWebSocketServer()
{
    qDebug() << "delete websocket";
    const QList<WebSocketConnection *> clients = std::exchange(m_clients, {});
    for (WebSocketConnection *client : clients) {
        client->disconnect(this);
        delete client;
    }
    m_listener->close();
    m_listener->deleteLater();
    s_instance = nullptr;
}

bool ZorvaWebSocketServer::startListen()
{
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
    m_listener->close();
}

void ZorvaWebSocketServer::send(const QString &message)
{
    logDebugLater(
        QMessageLogContext(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC, "default"),
        [message] { return QLatin1String(" Send   ") + quotedForLog(cappedForLog(message)); });
    const QByteArray utf8 = message.toUtf8();
    // A copy: a client dropped on the way leaves the list.
    const QList<WebSocketConnection *> clients = m_clients;
    for (WebSocketConnection *client : clients) {
        if (client->isOpen())
            sendTo(client, utf8);
    }
}

void ZorvaWebSocketServer::sendTo(WebSocketConnection *client, const QByteArray &message)
{
    const qint64 unsent = client->bytesToWrite();
    // One large message may go to a client that reads; a backlog means it has stopped.
    if (unsent > MaxUnsentBytes) {
        qDebug() << "client does not read, dropped " << client->peerPort() << unsent;
        m_clients.removeOne(client);
        client->abort();
        client->deleteLater();
        updateWaitingForNextMessage();
        return;
    }
    client->sendText(message);
}

void ZorvaWebSocketServer::OnDiscconnected()
{
    qDebug() << "断开连接";
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (!(*it)->isConnected()) {
            // Nothing else holds it, and a client that reconnects often must not pile up.
            (*it)->deleteLater();
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
    updateWaitingForNextMessage();
}

void ZorvaWebSocketServer::updateWaitingForNextMessage()
{
    // With several clients, waiting on one would hold up the others.
    for (WebSocketConnection *client : qAsConst(m_clients))
        client->setWaitsForNextMessage(m_clients.size() == 1);
}

void ZorvaWebSocketServer::OnReceiveMessage(QString message)
{
    // Cut first: a 16 MiB message would cost seconds to parse, and six times its size once
    // the log has escaped its control characters.
    logDebugLater(
        QMessageLogContext(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC, "default"),
        [message] {
            return QLatin1String("Recv  ") +
                   quotedForLog(redactSecrets(cappedForLog(message), {QStringLiteral("password")}));
        });
    emit ZorvaWebSocketServerReceiveMessage(message);
}

void ZorvaWebSocketServer::OnNewConnection()
{
    qDebug() << "new connection";
    WebSocketConnection *client = std::exchange(m_pending, nullptr);
    if (!client)
        return;
    connect(client, &WebSocketConnection::textMessageReceived, this,
            &ZorvaWebSocketServer::OnReceiveMessage);
    connect(client, &WebSocketConnection::disconnected, this, [this, client] {
        logCloseReason(client);
        OnDiscconnected();
    });
    m_clients.append(client);
    updateWaitingForNextMessage();
    emit ZorvaWebSocketServerNewConnection();
    client->start();
}

void ZorvaWebSocketServer::upgrade(QTcpSocket *socket)
{
    m_handshaking.remove(socket);
    const quint16 peerPort = socket->peerPort();
    // The gate has seen the whole head; anything after it is the client's first frames.
    const QByteArray received = socket->readAll();
    const int headEnd = received.indexOf("\r\n\r\n");
    const RequestHead head = RequestHead::parse(received.left(headEnd));
    // Qt's socket lets its descriptor go only by closing it; the copy keeps the connection.
    const int descriptor = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    const int error = errno;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (descriptor < 0) {
        qDebug() << "could not take over connection " << peerPort << std::strerror(error);
        return;
    }
    m_pending =
        new WebSocketConnection(descriptor, peerPort, WebSocketUpgrade::reply(head.webSocketKey),
                                received.mid(headEnd + 4), MaxIncomingSize, this);
    OnNewConnection();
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
        // The timer goes with the socket, which is deleted once it disconnects or is upgraded;
        // the socket itself may outlive us until the listener's deferred deletion.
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
    // An upgraded socket is only waiting for its deferred deletion.
    if (!m_handshaking.contains(socket))
        return;
    qDebug() << "handshake timeout " << socket->peerPort();
    m_handshaking.remove(socket);
    socket->abort();
}

void ZorvaWebSocketServer::logCloseReason(const WebSocketConnection *client)
{
    if (client->faultCode() == WebSocketFrame::TooMuchData)
        qDebug() << "message too large, client dropped " << client->faultReason();
    else if (client->faultCode() != 0)
        qDebug() << "protocol error, client dropped " << client->faultReason();
}
