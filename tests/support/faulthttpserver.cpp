#include "faulthttpserver.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr qint64 pieceSize = 64 * 1024;
// Keeps a large body from being queued whole in the socket's write buffer.
constexpr qint64 socketBacklog = 256 * 1024;

QByteArray reasonPhrase(int statusCode)
{
    switch (statusCode) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool isCut(FaultHttpServer::Pacing pacing)
{
    return pacing == FaultHttpServer::Pacing::StallAt || pacing == FaultHttpServer::Pacing::CloseAt;
}

} // namespace

FaultHttpServer::FaultHttpServer(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FaultHttpServer::onNewConnection);
}

FaultHttpServer::~FaultHttpServer()
{
    closeAllConnections();
}

bool FaultHttpServer::listen()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 FaultHttpServer::port() const
{
    return m_server->serverPort();
}

QString FaultHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void FaultHttpServer::serve(const QString &path, const QByteArray &body, Framing framing,
                            Pacing pacing, qint64 cutAt)
{
    Route route;
    route.body = body;
    route.framing = framing;
    route.pacing = pacing;
    route.cutAt = cutAt;
    m_routes.insert(path, route);
}

void FaultHttpServer::serveFile(const QString &path, const QString &filePath, Framing framing,
                                Pacing pacing)
{
    Route route;
    route.filePath = filePath;
    route.framing = framing;
    route.pacing = pacing;
    m_routes.insert(path, route);
}

void FaultHttpServer::serveStatus(const QString &path, int statusCode, const QByteArray &body)
{
    Route route;
    route.statusCode = statusCode;
    route.body = body;
    m_routes.insert(path, route);
}

void FaultHttpServer::setTrickle(int chunkSize, int intervalMs)
{
    m_trickleChunkSize = chunkSize;
    m_trickleIntervalMs = intervalMs;
}

int FaultHttpServer::connectionCount() const
{
    return m_connectionCount;
}

int FaultHttpServer::requestCount() const
{
    return m_requestedPaths.size();
}

QStringList FaultHttpServer::requestedPaths() const
{
    return m_requestedPaths;
}

int FaultHttpServer::openConnectionCount() const
{
    return int(m_connections.size());
}

void FaultHttpServer::closeAllConnections()
{
    for (auto &[socket, connection] : m_connections) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    m_connections.clear();
}

void FaultHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        m_connections[socket];
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    }
}

void FaultHttpServer::onReadyRead(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end()) {
        return;
    }
    Connection &connection = found->second;
    if (connection.responding) {
        socket->readAll();
        return;
    }
    connection.received += socket->readAll();
    if (!connection.received.contains("\r\n\r\n")) {
        return;
    }
    const QByteArray requestLine = connection.received.left(connection.received.indexOf("\r\n"));
    const QList<QByteArray> words = requestLine.split(' ');
    const QString path = words.size() >= 2 ? QString::fromLatin1(words.at(1)) : QString();
    m_requestedPaths.append(path);
    emit requestReceived(path);
    respond(socket, path);
}

void FaultHttpServer::respond(QTcpSocket *socket, const QString &path)
{
    Connection &connection = m_connections.at(socket);
    connection.responding = true;
    Route route;
    route.statusCode = 404;
    route.body = "not found";
    route = m_routes.value(path, route);
    if (route.filePath.isEmpty()) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(route.body);
        connection.body = std::move(buffer);
    } else {
        connection.body = std::make_unique<QFile>(route.filePath);
    }
    if (!connection.body->open(QIODevice::ReadOnly)) {
        qWarning() << "FaultHttpServer cannot open" << route.filePath;
        socket->disconnectFromHost();
        return;
    }
    const qint64 size = connection.body->size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.statusCode) + ' ' +
                      reasonPhrase(route.statusCode) + "\r\n" +
                      "Content-Type: application/octet-stream\r\n";
    if (route.framing == Framing::ContentLength) {
        head += "Content-Length: " + QByteArray::number(size) + "\r\n";
    }
    if (route.framing == Framing::Chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    connection.framing = route.framing;
    connection.pacing = route.pacing;
    connection.remaining = isCut(route.pacing) ? qMin(route.cutAt, size) : size;
    if (route.pacing == Pacing::Trickle) {
        startTrickle(socket);
        return;
    }
    pump(socket);
}

void FaultHttpServer::startTrickle(QTcpSocket *socket)
{
    auto *timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, this, [this, socket, timer] {
        const auto found = m_connections.find(socket);
        if (found == m_connections.end()) {
            return;
        }
        writeNextPiece(socket, found->second, m_trickleChunkSize);
        if (found->second.remaining == 0) {
            timer->stop();
            endBody(socket, found->second);
        }
    });
    timer->start(m_trickleIntervalMs);
}

void FaultHttpServer::pump(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end()) {
        return;
    }
    Connection &connection = found->second;
    if (!connection.responding || connection.bodyEnded || connection.pacing == Pacing::Trickle) {
        return;
    }
    while (connection.remaining > 0 && socket->bytesToWrite() < socketBacklog) {
        writeNextPiece(socket, connection, pieceSize);
    }
    if (connection.remaining == 0) {
        endBody(socket, connection);
    }
}

void FaultHttpServer::writeNextPiece(QTcpSocket *socket, Connection &connection, qint64 maxSize)
{
    const QByteArray piece = connection.body->read(qMin(maxSize, connection.remaining));
    if (piece.isEmpty()) {
        connection.remaining = 0;
        return;
    }
    connection.remaining -= piece.size();
    if (connection.framing == Framing::Chunked) {
        socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    } else {
        socket->write(piece);
    }
}

void FaultHttpServer::endBody(QTcpSocket *socket, Connection &connection)
{
    connection.bodyEnded = true;
    if (connection.framing == Framing::Chunked && !isCut(connection.pacing)) {
        socket->write("0\r\n\r\n");
    }
    if (connection.pacing != Pacing::StallAt) {
        socket->disconnectFromHost();
    }
}

void FaultHttpServer::forget(QTcpSocket *socket)
{
    m_connections.erase(socket);
    socket->deleteLater();
}
