/*
 * Speaks the client side of WebSocket over a blocking loopback TCP socket. open() connects, sends
 * the upgrade request and reads until the reply head ends, leaving m_parsed just past it.
 * sendText() writes one masked frame. receive() appends socket bytes to m_buffer and nextText()
 * walks complete frames from m_parsed, so callers alternate them: receive(), then nextText() until
 * it returns false. close() drops the descriptor and the buffered bytes.
 */
#include "frameclient.h"

#include "websocketframe.h"

#include <QCryptographicHash>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int readChunk = 64 * 1024;
constexpr int maxHandshakeReply = 16 * 1024;
// Counted only in WaitMs steps for receives that time out, so 10000 ms allows 50 empty reads of
// 200 ms each, while reads that bring data cost nothing.
constexpr int handshakeTimeoutMs = 10000;

// send() may write fewer bytes than asked, so it loops. EINTR retries, and an error or a zero
// return gives false. MSG_NOSIGNAL turns a write to a closed peer into an error instead of
// SIGPIPE.
bool writeAll(int fd, const char *data, int size)
{
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= int(written);
    }
    return true;
}

} // namespace

FrameClient::~FrameClient()
{
    close();
}

bool FrameClient::open(quint16 port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Each recv() then gives up after WaitMs with EAGAIN or EWOULDBLOCK, which receive() reports
    // as Nothing. For 200 ms the timeval is {0, 200000}.
    const timeval wait{0, WaitMs * 1000};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close();
        return false;
    }
    // Mixing in the port and descriptor starts clients that are opened together on different
    // xorshift sequences.
    m_maskSeed ^= (quint32(port) << 16) ^ quint32(m_fd);
    const QByteArray key =
        QCryptographicHash::hash(QByteArray::number(m_fd) + QByteArray::number(port),
                                 QCryptographicHash::Md5)
            .toBase64();
    const QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: " +
                               key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!writeAll(m_fd, request.constData(), request.size())) {
        close();
        return false;
    }
    // Stops at the first blank line, or fails once maxHandshakeReply bytes have gathered without
    // one. Only the status line is checked, not the server's accept key.
    int headEnd = -1;
    for (int waited = 0; headEnd < 0 && m_buffer.size() < maxHandshakeReply;) {
        const Received received = receive();
        waited += received == Received::Nothing ? WaitMs : 0;
        if (received == Received::Ended || waited >= handshakeTimeoutMs) {
            close();
            return false;
        }
        headEnd = m_buffer.indexOf("\r\n\r\n");
    }
    if (headEnd < 0 || !m_buffer.startsWith("HTTP/1.1 101")) {
        close();
        return false;
    }
    // Frames may already follow the head in the buffer. The 4 skips the CRLF CRLF, so nextText()
    // starts there.
    m_parsed = headEnd + 4;
    return true;
}

bool FrameClient::sendText(const QByteArray &payload)
{
    // 0x81 is FIN plus the text opcode. 0x80 sets the mask bit. For a 300-byte payload the marker
    // is 126, then bytes 1 and 44, and headerSize is 4. Payloads above 65535 take 127 and eight
    // bytes.
    char frame[14];
    int headerSize = 2;
    frame[0] = char(0x81);
    if (payload.size() < 126) {
        frame[1] = char(0x80 | payload.size());
    } else if (payload.size() <= 0xffff) {
        frame[1] = char(0x80 | 126);
        frame[2] = char(payload.size() >> 8);
        frame[3] = char(payload.size());
        headerSize = 4;
    } else {
        frame[1] = char(0x80 | 127);
        for (int i = 0; i < 8; ++i)
            frame[2 + i] = char(quint64(payload.size()) >> (56 - 8 * i));
        headerSize = 10;
    }
    // Any key the server cannot guess will do; xorshift keeps it cheap.
    m_maskSeed ^= m_maskSeed << 13;
    m_maskSeed ^= m_maskSeed >> 17;
    m_maskSeed ^= m_maskSeed << 5;
    // The four mask bytes follow the length, taken low byte first from the new seed. Payload byte
    // i is XORed with mask[i % 4].
    char *mask = frame + headerSize;
    for (int i = 0; i < 4; ++i)
        mask[i] = char(m_maskSeed >> (8 * i));
    QByteArray message(headerSize + 4 + payload.size(), Qt::Uninitialized);
    char *out = message.data();
    std::copy(frame, frame + headerSize + 4, out);
    out += headerSize + 4;
    for (int i = 0; i < payload.size(); ++i)
        out[i] = char(payload.at(i) ^ mask[i % 4]);
    return writeAll(m_fd, message.constData(), message.size());
}

FrameClient::Received FrameClient::receive()
{
    // Once nextText() has consumed everything, the buffer restarts empty. Unread bytes are kept,
    // and new data is appended after them.
    if (m_parsed > 0 && m_parsed == m_buffer.size()) {
        m_buffer.clear();
        m_parsed = 0;
    }
    const int kept = m_buffer.size();
    // The buffer grows by a chunk and is then trimmed to what recv() delivered, so a failed read
    // leaves it unchanged.
    m_buffer.resize(kept + readChunk);
    ssize_t got = -1;
    do
        got = ::recv(m_fd, m_buffer.data() + kept, readChunk, 0);
    while (got < 0 && errno == EINTR);
    m_buffer.resize(kept + int(qMax<ssize_t>(got, 0)));
    if (got > 0)
        return Received::Data;
    // A timeout means Nothing. Zero bytes, meaning the peer closed, or any other error means
    // Ended.
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Received::Nothing
                                                                : Received::Ended;
}

bool FrameClient::nextText(QByteArray &payload)
{
    // An unreadable header or an incomplete frame returns false without moving m_parsed, so the
    // next call retries from the same frame start.
    while (m_buffer.size() - m_parsed >= 2) {
        const auto *head = reinterpret_cast<const uchar *>(m_buffer.constData() + m_parsed);
        const int available = m_buffer.size() - m_parsed;
        WebSocketFrame::Header header;
        if (!WebSocketFrame::readHeader(head, available, &header))
            return false;
        const int maskSize = header.masked ? 4 : 0;
        if (quint64(available) < header.size + maskSize + header.payloadLength)
            return false;
        const int start = m_parsed + header.size + maskSize;
        const int length = int(header.payloadLength);
        // This advances past every complete frame, kept or skipped.
        m_parsed = start + length;
        // The servers measured here answer in whole, unmasked text frames; anything else
        // (a ping, a binary frame) is not an answer.
        if (header.opcode == WebSocketFrame::Text && !header.masked) {
            payload = m_buffer.mid(start, length);
            return true;
        }
    }
    return false;
}

void FrameClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
    m_parsed = 0;
}
