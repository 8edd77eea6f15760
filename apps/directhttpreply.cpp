/*
 * Fetches a package over HTTP/1.1 on a nonblocking socket watched by Qt socket notifiers. The
 * constructor builds the request bytes and starts a TcpConnector. onConnected takes its socket,
 * sends the request as fast as the socket takes it, and then switches from the write notifier to
 * the read notifier. readHead gathers bytes until a complete head has arrived, skips interim
 * answers and decides the framing. From then on, read hands out buffered body bytes or receives
 * straight into the caller's buffer, taking the framing off. finish is the one exit: it records
 * the first error, drops the connector, closes the socket and emits finished from the event loop.
 */
#include "directhttpreply.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSocketNotifier>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Far more than any package server's head; a longer one is refused as malformed.
constexpr int maxHeadLength = 64 * 1024;
// Bytes asked of each recv while the head arrives; the buffer grows by this much and is cut back
// to what came.
constexpr int headReadSize = 16 * 1024;
// Read in one turn of the event loop before it gets the thread back for timers and aborts,
// even while the server sends faster than the disk takes it.
constexpr qint64 turnLimit = 1024 * 1024;

// The Host field: a host with colons (an IPv6 literal) is bracketed, and the port is added only
// when the URL names one; host ::1 with port 8080 gives "[::1]:8080", a name with no port gives
// the name alone.
QByteArray hostField(const QUrl &url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    return url.port() >= 0 ? host + ':' + QByteArray::number(url.port()) : host;
}

// Host comes first, then the request's own fields copied as they are. Connection: close lets a
// body with neither length nor chunking end where the server closes (see endOfStream).
QByteArray requestBytes(const QNetworkRequest &request)
{
    const QUrl url = request.url();
    QByteArray target =
        url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty()) {
        target = "/";
    }
    QByteArray bytes = "GET " + target + " HTTP/1.1\r\nHost: " + hostField(url) + "\r\n";
    for (const QByteArray &name : request.rawHeaderList()) {
        bytes += name + ": " + request.rawHeader(name) + "\r\n";
    }
    if (!request.hasRawHeader("User-Agent")) {
        // What Qt's network access sends, so that servers see the same client either way.
        bytes += "User-Agent: Mozilla/5.0\r\n";
    }
    return bytes + "Connection: close\r\n\r\n";
}

} // namespace

// The port falls back to 80 when the URL names none; a failed connection reaches finish with
// whatever error the connector reports.
DirectHttpReply::DirectHttpReply(const QNetworkRequest &request, QObject *parent)
    : PackageReply(parent), m_requestBytes(requestBytes(request)),
      m_connector(new TcpConnector(this))
{
    connect(m_connector, &TcpConnector::connected, this, &DirectHttpReply::onConnected);
    connect(m_connector, &TcpConnector::failed, this, &DirectHttpReply::finish);
    m_connector->start(request.url().host(), quint16(request.url().port(80)));
}

DirectHttpReply::~DirectHttpReply()
{
    closeSocket();
}

// The read notifier starts off so that nothing is read before the whole request is out; sending is
// tried at once, and the write notifier calls again whenever send would block.
void DirectHttpReply::onConnected()
{
    m_fd = m_connector->takeSocket();
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &DirectHttpReply::onReadable);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &DirectHttpReply::onWritable);
    onWritable();
}

void DirectHttpReply::onWritable()
{
    // sendRequest fails only on a real send error, and errno still holds it here for the message.
    if (!sendRequest()) {
        finish(QNetworkReply::RemoteHostClosedError, QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    if (m_requestBytes.isEmpty()) {
        m_writeNotifier->setEnabled(false);
        m_readNotifier->setEnabled(true);
    }
}

// Partial sends trim the front of m_requestBytes; EAGAIN or EINTR return true with the rest left
// for the next writable signal. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
bool DirectHttpReply::sendRequest()
{
    while (!m_requestBytes.isEmpty()) {
        const ssize_t sent =
            ::send(m_fd, m_requestBytes.constData(), size_t(m_requestBytes.size()), MSG_NOSIGNAL);
        if (sent < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        m_requestBytes.remove(0, int(sent));
    }
    return true;
}

void DirectHttpReply::onReadable()
{
    // A queued onReadable from read can still arrive after finish.
    if (m_finished) {
        return;
    }
    // Level-triggered: off until a read finds the socket empty, so that a caller still busy
    // with the last piece is not woken again for the same bytes.
    m_readNotifier->setEnabled(false);
    if (!m_bodyStarted) {
        readHead();
        return;
    }
    m_readThisTurn = 0;
    emit readyRead();
}

// Each pass receives once: a negative count adds nothing to the buffer, EAGAIN waits for the
// notifier, and EOF or an error before a full head fails. Every complete head in the buffer is
// then taken; takeHead returns true only for an interim answer, so the loop looks for the next
// head in the bytes left.
void DirectHttpReply::readHead()
{
    for (;;) {
        const int oldSize = m_buffered.size();
        m_buffered.resize(oldSize + headReadSize);
        const ssize_t got = ::recv(m_fd, m_buffered.data() + oldSize, headReadSize, 0);
        m_buffered.resize(oldSize + int(qMax<ssize_t>(got, 0)));
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_readNotifier->setEnabled(true);
            return;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            finish(QNetworkReply::RemoteHostClosedError,
                   QStringLiteral("the server closed the connection before its answer"));
            return;
        }
        for (int headEnd = responseHeadEnd(m_buffered); headEnd >= 0;
             headEnd = responseHeadEnd(m_buffered)) {
            if (!takeHead(headEnd)) {
                return;
            }
        }
        // Checked after each receive, so the buffer can reach maxHeadLength plus one headReadSize
        // before a head without an end is refused.
        if (m_buffered.size() > maxHeadLength) {
            finish(QNetworkReply::ProtocolFailure, QStringLiteral("answer head too long"));
            return;
        }
    }
}

bool DirectHttpReply::takeHead(int headEnd)
{
    // The head passed includes its blank line; after its removal, any body bytes that came in the
    // same receive stay in m_buffered for read.
    if (!m_head.parse(m_buffered.left(headEnd))) {
        finish(QNetworkReply::ProtocolFailure, QStringLiteral("malformed answer head"));
        return false;
    }
    m_buffered.remove(0, headEnd);
    if (m_head.status < 200) {
        // An interim answer ("100 Continue"); the real one follows.
        return true;
    }
    m_framing = m_head.framing(&m_bodyLeft);
    if (m_framing == HttpResponseHead::Framing::Length && m_bodyLeft < 0) {
        finish(QNetworkReply::ProtocolFailure, QStringLiteral("malformed Content-Length"));
        return false;
    }
    // For a redirect this is NoError (below 400), so the caller tells it apart by httpStatus.
    // readyRead comes first so that the status and fields can be looked at before finished; a 200
    // with Content-Length 0 ends here too.
    const int status = networkErrorOfStatus(m_head.status);
    // The body of a refusal or a redirect is no package: it is not read.
    if (m_head.status >= 300 || m_framing == HttpResponseHead::Framing::None ||
        (m_framing == HttpResponseHead::Framing::Length && m_bodyLeft == 0)) {
        emit readyRead();
        finish(status, QString());
        return false;
    }
    // Returns false as well: the head is taken, and readHead stops; the read notifier stays off
    // until a read finds the socket empty.
    m_bodyStarted = true;
    m_readThisTurn = 0;
    emit readyRead();
    return false;
}

// Loops until one pass yields body bytes. Bytes buffered with the head come first, then
// nonblocking receives straight into data. With length framing, want never passes the body's end:
// maxLength 65536 with 1000 left reads at most 1000.
qint64 DirectHttpReply::read(char *data, qint64 maxLength)
{
    while (m_bodyStarted && !m_finished && m_readThisTurn < turnLimit) {
        qint64 want = maxLength;
        if (m_framing == HttpResponseHead::Framing::Length) {
            want = qMin(want, m_bodyLeft);
        }
        qint64 got = 0;
        if (!m_buffered.isEmpty()) {
            got = qMin<qint64>(want, m_buffered.size());
            std::memcpy(data, m_buffered.constData(), size_t(got));
            m_buffered.remove(0, int(got));
        } else {
            got = ::recv(m_fd, data, size_t(want), MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // The socket is empty: once more bytes come, onReadable emits readyRead again.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                m_readNotifier->setEnabled(true);
                return 0;
            }
            if (got < 0) {
                finish(QNetworkReply::RemoteHostClosedError,
                       QString::fromLocal8Bit(strerror(errno)));
                return 0;
            }
            if (got == 0) {
                endOfStream();
                return 0;
            }
        }
        // The turn counts raw bytes, chunk framing included; unframe may return 0 when a piece
        // held only framing, and the loop then reads on.
        m_readThisTurn += got;
        got = unframe(data, got);
        if (got > 0) {
            return got;
        }
    }
    // Queued onReadable resets the count and emits readyRead again after the event loop has run;
    // with 64 KiB reads a turn ends after about 16 of them.
    if (m_bodyStarted && !m_finished) {
        // The turn is used up: the rest waits for the next one.
        QMetaObject::invokeMethod(this, &DirectHttpReply::onReadable, Qt::QueuedConnection);
    }
    return 0;
}

// With length framing, the last piece is still returned while finish is queued. With chunked
// framing, the count decode returns is what the caller takes from the front of data.
qint64 DirectHttpReply::unframe(char *data, qint64 length)
{
    if (m_framing == HttpResponseHead::Framing::Length) {
        m_bodyLeft -= length;
        if (m_bodyLeft == 0) {
            finish(QNetworkReply::NoError, QString());
        }
        return length;
    }
    if (m_framing != HttpResponseHead::Framing::Chunked) {
        return length;
    }
    const qint64 body = m_chunks.decode(data, length);
    if (m_chunks.isInvalid()) {
        finish(QNetworkReply::ProtocolFailure, QStringLiteral("malformed chunked body"));
        return 0;
    }
    if (m_chunks.isDone()) {
        finish(QNetworkReply::NoError, QString());
    }
    return body;
}

// A close is the normal end only when the body runs until close; with a length or chunks it means
// the body was cut short.
void DirectHttpReply::endOfStream()
{
    if (m_framing == HttpResponseHead::Framing::UntilClose) {
        finish(QNetworkReply::NoError, QString());
        return;
    }
    finish(QNetworkReply::RemoteHostClosedError,
           QStringLiteral("the server closed the connection before the body's end"));
}

void DirectHttpReply::abort()
{
    finish(QNetworkReply::OperationCanceledError, QStringLiteral("cut off"));
}

void DirectHttpReply::finish(int error, const QString &text)
{
    // The first outcome wins: later errors, a second abort or a close after the end are ignored.
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_error = error;
    m_errorString = text;
    if (m_connector) {
        // Later, not now: this may run inside the connector's own signal.
        m_connector->disconnect(this);
        m_connector->deleteLater();
        m_connector = nullptr;
    }
    closeSocket();
    // Reported from the event loop: the caller may be in the middle of a read.
    QMetaObject::invokeMethod(
        this, [this] { emit finished(); }, Qt::QueuedConnection);
}

// The notifiers are retired before the descriptor closes; m_fd is set to -1 so that the
// destructor's call after finish closes nothing a second time.
void DirectHttpReply::closeSocket()
{
    retireNotifier(m_readNotifier);
    retireNotifier(m_writeNotifier);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
