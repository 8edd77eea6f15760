#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <map>
#include <memory>

class QIODevice;
class QTcpServer;
class QTcpSocket;

// An HTTP/1.1 server on the loopback address for tests, able to misbehave on purpose: no
// length, stalls, connections cut mid-body, slow trickles, error statuses, one misbehaviour per
// request, ranges honoured or ignored, validators that change. It records what it was asked
// and how many body bytes it sent. It runs on the
// thread that creates it, so the test's event loop must be spinning (QTRY_*, spy.wait())
// while a client talks to it. Every response closes its connection.
class FaultHttpServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FaultHttpServer)

public:
    // How the end of the body is told.
    enum class Framing
    {
        ContentLength,  // announced by Content-Length
        CloseDelimited, // no length; the body ends when the connection closes
        Chunked,        // chunked transfer encoding; no length known in advance
    };
    // How the body is sent.
    enum class Pacing
    {
        AtOnce,  // as fast as the client takes it
        Trickle, // in small pieces with pauses between them (see setTrickle)
        StallAt, // the first cutAt bytes, then silence with the connection left open
        CloseAt, // the first cutAt bytes, then the connection is closed
    };

    // One misbehaviour, used up by one request of its path.
    struct Fault
    {
        enum Kind
        {
            CloseAt, // the body up to byte offset value of the file, then the connection closes
            StallAt, // the body up to byte offset value, then silence with the connection open
            Status,  // the answer is status value with a short body
        };
        Kind kind;
        qint64 value;
    };

    explicit FaultHttpServer(QObject *parent = nullptr);
    ~FaultHttpServer() override;

    // Listens on 127.0.0.1 on a free port.
    bool listen();
    quint16 port() const;
    // "http://127.0.0.1:<port>" followed by path, which starts with "/".
    QString url(const QString &path) const;

    // Paths that were never served answer 404 with a short body.
    void serve(const QString &path, const QByteArray &body,
               Framing framing = Framing::ContentLength, Pacing pacing = Pacing::AtOnce,
               qint64 cutAt = 0);
    // The file is read from disk while it is sent, so large files cost no memory.
    void serveFile(const QString &path, const QString &filePath,
                   Framing framing = Framing::ContentLength, Pacing pacing = Pacing::AtOnce);
    void serveStatus(const QString &path, int statusCode, const QByteArray &body = QByteArray());
    // Piece size and pause of Pacing::Trickle.
    void setTrickle(int chunkSize, int intervalMs);
    // The next requests of path, one each in order, meet these faults; later ones are served
    // as the route says.
    void addFaults(const QString &path, const QVector<Fault> &faults);
    // Whether "Range: bytes=N-" gets a 206 with the rest (checked against If-Range when the
    // request carries one); ignored ranges get the whole body. Ignored unless set.
    void setRangeSupport(const QString &path, bool honoured);
    // Sent as ETag and Last-Modified when not empty; may change between requests.
    void setValidators(const QString &path, const QByteArray &etag,
                       const QByteArray &lastModified = QByteArray());

    // Connections accepted, complete request heads received, and their paths in order:
    // together they show whether a client sent anything at all.
    int connectionCount() const;
    int requestCount() const;
    QStringList requestedPaths() const;
    int openConnectionCount() const;
    // Body bytes written to clients, headers and chunk framing not counted.
    qint64 bodyBytesServed() const;
    // The head of every complete request received, in order.
    QList<QByteArray> requestHeads() const;
    // The value of a header in a request head; empty when absent.
    static QByteArray headerValue(const QByteArray &head, const QByteArray &name);
    // Cuts every open connection, such as stalled transfers.
    void closeAllConnections();

signals:
    void requestReceived(const QString &path);

private:
    struct Route
    {
        int statusCode = 200;
        QByteArray body;
        QString filePath;
        Framing framing = Framing::ContentLength;
        Pacing pacing = Pacing::AtOnce;
        qint64 cutAt = 0;
        QVector<Fault> faults;
        bool honourRange = false;
        QByteArray etag;
        QByteArray lastModified;
    };
    struct Connection
    {
        QByteArray received;
        bool responding = false;
        Framing framing = Framing::ContentLength;
        Pacing pacing = Pacing::AtOnce;
        std::unique_ptr<QIODevice> body;
        qint64 remaining = 0;
        bool bodyEnded = false;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const QString &path, const QByteArray &head);
    // The first body byte to send: the start of a range the route honours, else 0.
    static qint64 rangeStart(const Route &route, const QByteArray &head, qint64 size);
    void pump(QTcpSocket *socket);
    void startTrickle(QTcpSocket *socket);
    void writeNextPiece(QTcpSocket *socket, Connection &connection, qint64 maxSize);
    void endBody(QTcpSocket *socket, Connection &connection);
    void forget(QTcpSocket *socket);

    QTcpServer *m_server; // child of this object
    QHash<QString, Route> m_routes;
    std::map<QTcpSocket *, Connection> m_connections;
    int m_trickleChunkSize = 512;
    int m_trickleIntervalMs = 5;
    int m_connectionCount = 0;
    QStringList m_requestedPaths;
    QList<QByteArray> m_requestHeads;
    qint64 m_bodyBytesServed = 0;
};

Q_DECLARE_METATYPE(FaultHttpServer::Framing)
Q_DECLARE_METATYPE(FaultHttpServer::Pacing)
