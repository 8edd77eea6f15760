/*
 * A loopback HTTP server for tests that serves a configured body for each path and can misbehave
 * on purpose. serve and the other setters fill m_routes. onReadyRead buffers a connection's
 * request up to the blank line and records its path and head. respond builds the status line and
 * headers from a copy of the route, applying the oldest queued fault and any honoured Range. The
 * body comes from a QBuffer or QFile, sent either by pump, which refills on bytesWritten below a
 * backlog limit, or by a trickle timer. endBody finishes the body and closes the connection unless
 * the pacing stalls.
 */
#include "faulthttpserver.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Most body bytes read and written in one step of pump.
constexpr qint64 pieceSize = 64 * 1024;
// Keeps a large body from being queued whole in the socket's write buffer.
constexpr qint64 socketBacklog = 256 * 1024;

// Gives only the phrase for the status line; codes not listed get "Status".
QByteArray reasonPhrase(int statusCode)
{
    switch (statusCode) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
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
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// These pacings end the body at cutAt instead of at its full size.
bool isCut(FaultHttpServer::Pacing pacing)
{
    return pacing == FaultHttpServer::Pacing::StallAt || pacing == FaultHttpServer::Pacing::CloseAt;
}

} // namespace

// m_server is a child of this object and is deleted with it.
FaultHttpServer::FaultHttpServer(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FaultHttpServer::onNewConnection);
}

FaultHttpServer::~FaultHttpServer()
{
    // Sockets are cut off from this object before it goes, so none of their signals reaches a
    // half-destroyed server.
    closeAllConnections();
}

bool FaultHttpServer::listen()
{
    // Port 0 lets the system pick a free port, which port() reads back.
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
    // Faults, ranges and validators set for the path stay.
    Route &route = m_routes[path];
    // Resetting to 200 here means serve after serveStatus turns the path back into a normal one.
    route.statusCode = 200;
    route.body = body;
    route.filePath.clear();
    route.framing = framing;
    route.pacing = pacing;
    route.cutAt = cutAt;
}

void FaultHttpServer::serveFile(const QString &path, const QString &filePath, Framing framing,
                                Pacing pacing)
{
    // serve clears filePath, so the file is set afterwards.
    serve(path, QByteArray(), framing, pacing);
    m_routes[path].filePath = filePath;
}

void FaultHttpServer::serveStatus(const QString &path, int statusCode, const QByteArray &body)
{
    // serve sets 200 and Content-Length framing at once; only the status is then replaced.
    serve(path, body);
    m_routes[path].statusCode = statusCode;
}

// Read on every timer tick by every Trickle connection, so a change also affects trickles already
// under way.
void FaultHttpServer::setTrickle(int chunkSize, int intervalMs)
{
    m_trickleChunkSize = chunkSize;
    m_trickleIntervalMs = intervalMs;
}

void FaultHttpServer::addFaults(const QString &path, const QVector<Fault> &faults)
{
    // Faults queue in order; each request to the path uses up the oldest one.
    m_routes[path].faults += faults;
}

void FaultHttpServer::setRangeSupport(const QString &path, bool honoured)
{
    // Only routes marked honoured answer a Range with 206; the others always send the whole body.
    m_routes[path].honourRange = honoured;
}

void FaultHttpServer::setValidators(const QString &path, const QByteArray &etag,
                                    const QByteArray &lastModified)
{
    m_routes[path].etag = etag;
    m_routes[path].lastModified = lastModified;
}

qint64 FaultHttpServer::bodyBytesServed() const
{
    return m_bodyBytesServed;
}

QList<QByteArray> FaultHttpServer::requestHeads() const
{
    return m_requestHeads;
}

// The name is matched case-insensitively, and the first match wins. trimmed also drops the '\r'
// left after splitting on '\n'. The result is empty when the header is absent.
QByteArray FaultHttpServer::headerValue(const QByteArray &head, const QByteArray &name)
{
    const QByteArray wanted = name.toLower() + ':';
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith(wanted)) {
            return line.mid(wanted.size()).trimmed();
        }
    }
    return QByteArray();
}

// Answers the body offset to start from, or 0 for the whole body. Only open-ended "bytes=N-"
// ranges on a 200 route count, e.g. "bytes=100-" on a 1000-byte body gives 100, while "bytes=0-",
// "bytes=100-199" and "bytes=1000-" all give 0.
qint64 FaultHttpServer::rangeStart(const Route &route, const QByteArray &head, qint64 size)
{
    const QByteArray range = headerValue(head, "Range");
    if (!route.honourRange || route.statusCode != 200 || !range.startsWith("bytes=") ||
        !range.endsWith('-')) {
        return 0;
    }
    const QByteArray ifRange = headerValue(head, "If-Range");
    // An If-Range matching neither the ETag nor Last-Modified gets the full body.
    if (!ifRange.isEmpty() && ifRange != route.etag && ifRange != route.lastModified) {
        return 0;
    }
    bool ok = false;
    // Skips the six characters of "bytes=" and drops the trailing '-'.
    const qint64 start = range.mid(6, range.size() - 7).toLongLong(&ok);
    return ok && start > 0 && start < size ? start : 0;
}

int FaultHttpServer::connectionCount() const
{
    return m_connectionCount;
}

int FaultHttpServer::requestCount() const
{
    // One entry per request head received, including paths with no route.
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
    // disconnect(this) comes first, so the disconnected signal from abort cannot call forget while
    // the map is being walked.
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
        // operator[] adds a default Connection keyed by the socket pointer.
        m_connections[socket];
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Each bytesWritten lets pump add more body while the socket's backlog is below the limit.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    }
}

void FaultHttpServer::onReadyRead(QTcpSocket *socket)
{
    // Ignores sockets already removed from the map.
    const auto found = m_connections.find(socket);
    if (found == m_connections.end()) {
        return;
    }
    Connection &connection = found->second;
    // Once a response has begun, further input is read and dropped, so no second request is parsed
    // on this connection.
    if (connection.responding) {
        socket->readAll();
        return;
    }
    connection.received += socket->readAll();
    // Waits for the end of the head; nothing after it is used.
    if (!connection.received.contains("\r\n\r\n")) {
        return;
    }
    const QByteArray requestLine = connection.received.left(connection.received.indexOf("\r\n"));
    const QList<QByteArray> words = requestLine.split(' ');
    // The path is the second word of the request line, query included, e.g. "/f.bin" from "GET
    // /f.bin HTTP/1.1". A line with fewer words gives an empty path.
    const QString path = words.size() >= 2 ? QString::fromLatin1(words.at(1)) : QString();
    const QByteArray head = connection.received.left(connection.received.indexOf("\r\n\r\n"));
    m_requestedPaths.append(path);
    m_requestHeads.append(head);
    // Emitted before respond reads the route, so a directly connected handler can still change the
    // answer to this request.
    emit requestReceived(path);
    respond(socket, path, head);
}

void FaultHttpServer::respond(QTcpSocket *socket, const QString &path, const QByteArray &head)
{
    Connection &connection = m_connections.at(socket);
    connection.responding = true;
    // Unknown paths get 404 with the body "not found".
    Route route;
    route.statusCode = 404;
    route.body = "not found";
    const auto known = m_routes.find(path);
    if (known != m_routes.end()) {
        // Works on a copy with an empty fault list; the stored route keeps its settings and only
        // its queue shrinks below.
        route = *known;
        route.faults.clear();
    }
    if (known != m_routes.end() && !known->faults.isEmpty()) {
        // Taken from the stored route, so each request uses up one fault.
        const Fault fault = known->faults.takeFirst();
        // A Status fault replaces the answer with a short body sent at once with Content-Length.
        // The other faults keep the body but cut it at the fault's value, closing or stalling
        // there.
        if (fault.kind == Fault::Status) {
            route.statusCode = int(fault.value);
            route.body = "server trouble";
            route.filePath.clear();
            route.framing = Framing::ContentLength;
            route.pacing = Pacing::AtOnce;
        } else {
            route.pacing = fault.kind == Fault::CloseAt ? Pacing::CloseAt : Pacing::StallAt;
            route.cutAt = fault.value;
        }
    }
    if (route.filePath.isEmpty()) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(route.body);
        connection.body = std::move(buffer);
    } else {
        connection.body = std::make_unique<QFile>(route.filePath);
    }
    // If the body cannot be opened, e.g. a missing file, the connection closes with no response at
    // all.
    if (!connection.body->open(QIODevice::ReadOnly)) {
        qWarning() << "FaultHttpServer cannot open" << route.filePath;
        socket->disconnectFromHost();
        return;
    }
    const qint64 size = connection.body->size();
    const qint64 start = rangeStart(route, head, size);
    // Only a partial answer switches to 206; otherwise the status comes from the route or the
    // fault.
    const int statusCode = start > 0 ? 206 : route.statusCode;
    QByteArray response = "HTTP/1.1 " + QByteArray::number(statusCode) + ' ' +
                          reasonPhrase(statusCode) + "\r\n" +
                          "Content-Type: application/octet-stream\r\n";
    if (route.framing == Framing::ContentLength) {
        // Counts every byte after start, even when the pacing will cut the body short.
        response += "Content-Length: " + QByteArray::number(size - start) + "\r\n";
    }
    if (start > 0) {
        connection.body->seek(start);
        // Example: start 100 on a 1000-byte body gives "bytes 100-999/1000" and a Content-Length
        // of 900.
        response += "Content-Range: bytes " + QByteArray::number(start) + '-' +
                    QByteArray::number(size - 1) + '/' + QByteArray::number(size) + "\r\n";
    }
    if (!route.etag.isEmpty()) {
        response += "ETag: " + route.etag + "\r\n";
    }
    if (!route.lastModified.isEmpty()) {
        response += "Last-Modified: " + route.lastModified + "\r\n";
    }
    if (route.framing == Framing::Chunked) {
        response += "Transfer-Encoding: chunked\r\n";
    }
    // Every response asks to close, matching one request per connection.
    response += "Connection: close\r\n\r\n";
    socket->write(response);
    connection.framing = route.framing;
    connection.pacing = route.pacing;
    // Example: cutAt 500 on a 1000-byte body from start 0 sends 500 bytes. A cut before start
    // sends none, since qMax keeps remaining at 0.
    const qint64 end = isCut(route.pacing) ? qMin(route.cutAt, size) : size;
    connection.remaining = qMax<qint64>(0, end - start);
    // Trickled bodies bypass pump; their timer writes each piece.
    if (route.pacing == Pacing::Trickle) {
        startTrickle(socket);
        return;
    }
    // Writes the first body pieces now; later bytesWritten signals drive the rest.
    pump(socket);
}

void FaultHttpServer::startTrickle(QTcpSocket *socket)
{
    // The timer is a child of the socket, so it is deleted along with it.
    auto *timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, this, [this, socket, timer] {
        const auto found = m_connections.find(socket);
        if (found == m_connections.end()) {
            return;
        }
        writeNextPiece(socket, found->second, m_trickleChunkSize);
        // After the last piece the timer stops and endBody finishes the response.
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
    // Skips sockets still reading their request, bodies already ended, and trickled connections.
    if (!connection.responding || connection.bodyEnded || connection.pacing == Pacing::Trickle) {
        return;
    }
    // Stops once socketBacklog bytes wait to be written; the next bytesWritten resumes.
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
    // A body that yields fewer bytes than expected is treated as ended.
    if (piece.isEmpty()) {
        connection.remaining = 0;
        return;
    }
    connection.remaining -= piece.size();
    m_bodyBytesServed += piece.size();
    if (connection.framing == Framing::Chunked) {
        // The chunk size is written in lower-case hex, e.g. 65536 bytes gives "10000".
        socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    } else {
        socket->write(piece);
    }
}

void FaultHttpServer::endBody(QTcpSocket *socket, Connection &connection)
{
    connection.bodyEnded = true;
    // A cut body never gets the last chunk, so a chunked client sees it end early.
    if (connection.framing == Framing::Chunked && !isCut(connection.pacing)) {
        socket->write("0\r\n\r\n");
    }
    // StallAt leaves the connection open with no more bytes to come. Every other pacing closes
    // once the queued data is written.
    if (connection.pacing != Pacing::StallAt) {
        socket->disconnectFromHost();
    }
}

void FaultHttpServer::forget(QTcpSocket *socket)
{
    // Runs on disconnected; the socket is deleted later because it is still emitting that signal.
    m_connections.erase(socket);
    socket->deleteLater();
}
