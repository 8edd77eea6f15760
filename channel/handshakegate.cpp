/*
 * Guards the WebSocket port. watch peeks at a new socket until its request head is complete, and
 * inspect parses that head and looks up the peer process behind it. admits then applies the host,
 * user, origin and token rules, and refuse answers and closes. The gate's own connections are cut
 * before any decision, so each socket is judged once. An admitted socket is handed on through
 * admitted() with its bytes still unread, so the handshake can be read in full afterwards.
 */
#include "handshakegate.h"

#include "applicationfolder.h"
#include "pathrules.h"
#include "peerprocessfinder.h"
#include "requesthead.h"
#include "websocketupgrade.h"

#include <QDebug>
#include <QTcpSocket>

namespace {

bool isLoopbackName(const QString &host)
{
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           host == QLatin1String("127.0.0.1");
}

// A web page can make a browser connect here through a name that it controls and that
// resolves to 127.0.0.1; the Host header still names the page's host.
bool isHostAllowed(const QByteArray &host)
{
    const QString text = QString::fromLatin1(host);
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return isLoopbackName(text);
    bool numeric = false;
    text.midRef(colon + 1).toUShort(&numeric);
    return numeric && isLoopbackName(text.left(colon));
}

constexpr char forbidden[] =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

} // namespace

HandshakeGate::HandshakeGate(QObject *parent) : QObject(parent)
{}

bool HandshakeGate::renewToken()
{
    return m_token.renew(applicationFolder());
}

void HandshakeGate::watch(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
    // Until it is handed on, nothing else would delete a connection that goes away.
    connect(socket, &QTcpSocket::disconnected, this, [socket] { socket->deleteLater(); });
    // Data may have arrived before the connections above were made; without this call it would
    // wait for another readyRead.
    if (socket->bytesAvailable() > 0)
        inspect(socket);
}

void HandshakeGate::inspect(QTcpSocket *socket)
{
    // peek leaves the bytes in the socket, and at most MaxRequestHeadSize bytes are looked at.
    const QByteArray buffered = socket->peek(MaxRequestHeadSize);
    const int end = buffered.indexOf("\r\n\r\n");
    // With no blank line yet and room left under the limit, it waits for more bytes.
    if (end < 0 && buffered.size() < MaxRequestHeadSize)
        return;
    // Both lambdas from watch are dropped here: a refused socket gets its own deleteLater in
    // refuse, and an admitted one belongs to whoever takes it.
    disconnect(socket, nullptr, this, nullptr);
    if (end < 0) {
        qDebug() << "refuse request head too large " << socket->peerPort();
        refuse(socket, forbidden);
        return;
    }
    // The peer is traced from both ends of the connection, its addresses and ports.
    const PeerProcess peer = PeerProcessFinder::current().find(
        socket->peerAddress(), socket->peerPort(), socket->localAddress(), socket->localPort());
    const RequestHead head = RequestHead::parse(buffered.left(end));
    // The policy is checked before the WebSocket form, so a disallowed client gets 403 without
    // learning which handshake would be expected.
    if (!admits(head, peer)) {
        refuse(socket, forbidden);
    } else if (!WebSocketUpgrade::isRequested(head)) {
        qDebug() << "refuse request that is no WebSocket handshake " << socket->peerPort();
        refuse(socket, WebSocketUpgrade::badRequestReply());
    } else {
        emit admitted(socket);
    }
}

bool HandshakeGate::admits(const RequestHead &head, const PeerProcess &peer) const
{
    if (!isHostAllowed(head.host)) {
        qDebug() << "refuse host " << QString::fromLatin1(head.host) << "peer" << peer.executable;
        return false;
    }
    if (peer.user == PeerProcess::User::Unknown) {
        qDebug() << "refuse untraced peer " << QString::fromLatin1(head.origin) << "peer"
                 << peer.executable;
        return false;
    }
    if (peer.user == PeerProcess::User::Other) {
        qDebug() << "refuse peer of another user " << QString::fromLatin1(head.origin) << "peer"
                 << peer.executable;
        return false;
    }
    // Browsers always send an Origin; native clients (Qt's, a second Halvyn) send none.
    if (!head.hasOrigin)
        return true;
    // The front end that Halvyn starts lives in the application folder.
    if (isStrictlyInside(peer.executable, applicationFolder()))
        return true;
    // Only a browser-style client outside the application folder has to present the console token.
    const QByteArray token = head.token();
    if (m_token.matches(token))
        return true;
    // Only whether a token was present is logged, never the token itself.
    qDebug() << "refuse origin " << QString::fromLatin1(head.origin)
             << (token.isEmpty() ? "without console token, peer"
                                 : "with a wrong console token, peer")
             << peer.executable;
    return false;
}

void HandshakeGate::refuse(QTcpSocket *socket, const QByteArray &response)
{
    socket->write(response);
    // disconnectFromHost sends the queued reply before closing, and the socket is deleted once
    // disconnected comes.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    // A socket that is already unconnected may send no disconnected signal, so it is deleted here
    // instead.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}
