#pragma once

#include "chunkeddecoder.h"
#include "httpresponsehead.h"
#include "packagereply.h"
#include "tcpconnector.h"

#include <QByteArray>

class QNetworkRequest;
class QSocketNotifier;

// A package's answer fetched over plain HTTP/1.1 on a socket of its own, whose body is read
// straight into the caller's buffer on the caller's thread: no network thread to hand each
// piece over, and no copy between the two.
class DirectHttpReply : public PackageReply
{
    Q_OBJECT
    Q_DISABLE_COPY(DirectHttpReply)

public:
    // Sends a GET for the request's address, with its header fields, at once.
    DirectHttpReply(const QNetworkRequest &request, QObject *parent);
    ~DirectHttpReply() override;

    qint64 read(char *data, qint64 maxLength) override;
    void discardWaiting() override {}
    void abort() override;
    int error() const override { return m_error; }
    QString errorString() const override { return m_errorString; }
    int httpStatus() const override { return m_head.status; }
    QByteArray rawHeader(const QByteArray &name) const override { return m_head.field(name); }

private:
    void onConnected();
    void onWritable();
    void onReadable();
    bool sendRequest();
    void readHead();
    bool takeHead(int headEnd);
    // The body bytes read into data, after the framing has been taken off.
    qint64 unframe(char *data, qint64 length);
    void endOfStream();
    void finish(int error, const QString &text);
    void closeSocket();

    QByteArray m_requestBytes; // what is still to be sent of the request
    TcpConnector *m_connector; // child of this answer; gone once it has finished
    int m_fd = -1;
    QSocketNotifier *m_readNotifier = nullptr;  // child of this answer
    QSocketNotifier *m_writeNotifier = nullptr; // child of this answer
    // Received and not yet handed on: the head while it arrives, then the body bytes that
    // came with it.
    QByteArray m_buffered;
    HttpResponseHead m_head;
    HttpResponseHead::Framing m_framing = HttpResponseHead::Framing::UntilClose;
    qint64 m_bodyLeft = 0;
    qint64 m_readThisTurn = 0;
    ChunkedDecoder m_chunks;
    bool m_bodyStarted = false;
    bool m_finished = false;
    int m_error = 0;
    QString m_errorString;
};
