#include "websocketconnection.h"

#include "logfilesink.h"
#include "websocketframe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What one read takes at most; a larger backlog is read on the loop's next turns.
constexpr int ReadChunk = 64 * 1024;
// Output buffers larger than this are given back once they have been written.
constexpr int OutputKept = 64 * 1024;
// How long an answered client is given to send its next message before the loop sleeps, and
// how long such a conversation may keep the loop from its other work. On a virtual machine,
// going to sleep in poll() and being woken by the next message costs more than this wait.
constexpr std::chrono::microseconds NextMessageWait{50};
constexpr std::chrono::microseconds ConversationTurnLimit{2000};

} // namespace

WebSocketConnection::WebSocketConnection(int descriptor, quint16 peerPort,
                                         const QByteArray &written, const QByteArray &received,
                                         qint64 maxMessageSize, QObject *parent)
    : QObject(parent), m_descriptor(descriptor), m_peerPort(peerPort),
      m_readNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Read, this)),
      m_writeNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Write, this)),
      m_reader(maxMessageSize)
{
    m_output.reserve(OutputKept);
    m_output.append(written);
    m_reader.append(received);
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &WebSocketConnection::readAvailable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &WebSocketConnection::writePending);
}

WebSocketConnection::~WebSocketConnection()
{
    if (m_descriptor < 0)
        return;
    if (!m_closeSent)
        WebSocketFrame::append(m_output, WebSocketFrame::Close,
                               WebSocketFrame::closePayload(WebSocketFrame::GoingAway, {}));
    // One try, without waiting: the client learns of the end from the closed socket anyway.
    ::send(m_descriptor, m_output.constData() + m_written, size_t(bytesToWrite()),
           MSG_NOSIGNAL | MSG_DONTWAIT);
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(m_descriptor);
}

void WebSocketConnection::start()
{
    m_readNotifier->setEnabled(true);
    handleInput();
}

bool WebSocketConnection::isOpen() const
{
    return m_descriptor >= 0 && !m_closeSent && !m_closeReceived;
}

void WebSocketConnection::sendText(const QByteArray &utf8)
{
    if (!isOpen())
        return;
    WebSocketFrame::append(m_output, WebSocketFrame::Text, utf8.constData(), utf8.size());
    // Sent while a read of ours is handled: it goes out with that read's answers.
    if (!m_reading)
        m_writeNotifier->setEnabled(true);
}

void WebSocketConnection::abort()
{
    finish();
}

WebSocketConnection::Received WebSocketConnection::receive()
{
    char *room = m_reader.reserve(ReadChunk);
    ssize_t got = -1;
    do
        got = ::recv(m_descriptor, room, ReadChunk, 0);
    while (got < 0 && errno == EINTR);
    const int error = errno;
    m_reader.commit(int(qMax<ssize_t>(got, 0)));
    if (got > 0)
        return Received::Bytes;
    return got < 0 && (error == EAGAIN || error == EWOULDBLOCK) ? Received::Nothing : Received::End;
}

void WebSocketConnection::readAvailable()
{
    if (receive() == Received::End) {
        finish();
        return;
    }
    handleInput();
    if (m_waitsForNextMessage)
        readWhileConversing();
}

void WebSocketConnection::readWhileConversing()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point turnEnd = Clock::now() + ConversationTurnLimit;
    Clock::time_point waitEnd = Clock::now() + NextMessageWait;
    while (isOpen() && m_written == m_output.size()) {
        const Clock::time_point now = Clock::now();
        if (now >= waitEnd || now >= turnEnd)
            return;
        const Received received = receive();
        if (received == Received::Nothing)
            continue;
        if (received == Received::End) {
            finish();
            return;
        }
        handleInput();
        waitEnd = Clock::now() + NextMessageWait;
    }
}

void WebSocketConnection::handleInput()
{
    // The answers leave first; the log lines of this read follow them in one write.
    const HeldLogLines held;
    m_reading = true;
    handleFrames();
    m_reading = false;
    if (m_descriptor >= 0)
        writePending();
}

void WebSocketConnection::handleFrames()
{
    while (m_descriptor >= 0) {
        switch (m_reader.next()) {
        case WebSocketFrameReader::Event::NeedMore:
            return;
        case WebSocketFrameReader::Event::Text:
            if (isOpen())
                emit textMessageReceived(m_reader.text());
            break;
        case WebSocketFrameReader::Event::Binary:
        case WebSocketFrameReader::Event::Pong:
            break;
        case WebSocketFrameReader::Event::Ping:
            if (isOpen())
                WebSocketFrame::append(m_output, WebSocketFrame::Pong, m_reader.controlPayload());
            break;
        case WebSocketFrameReader::Event::Close: {
            m_closeReceived = true;
            // The client's own code goes back to it; the connection ends once it is written.
            const QByteArray &payload = m_reader.controlPayload();
            closeWith(payload.size() >= 2 ? payload.left(2) : QByteArray());
            return;
        }
        case WebSocketFrameReader::Event::TooLarge:
        case WebSocketFrameReader::Event::ProtocolError:
        case WebSocketFrameReader::Event::NotUtf8:
            m_faultCode = m_reader.closeCode();
            m_faultReason = m_reader.reason();
            closeWith(WebSocketFrame::closePayload(m_faultCode, m_faultReason));
            return;
        }
    }
}

void WebSocketConnection::closeWith(const QByteArray &payload)
{
    if (!m_closeSent)
        WebSocketFrame::append(m_output, WebSocketFrame::Close, payload);
    m_closeSent = true;
    // Nothing more is read: what the client still sends would only be dropped.
    m_readNotifier->setEnabled(false);
}

void WebSocketConnection::writePending()
{
    while (m_written < m_output.size()) {
        const ssize_t sent = ::send(m_descriptor, m_output.constData() + m_written,
                                    size_t(m_output.size() - m_written), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (sent <= 0) {
            finish();
            return;
        }
        m_written += int(sent);
    }
    if (m_written == m_output.size()) {
        m_written = 0;
        if (m_output.capacity() > OutputKept) {
            m_output.clear();
            m_output.reserve(OutputKept);
        }
        m_output.resize(0);
        if (m_closeSent) {
            finish();
            return;
        }
    } else if (m_written > m_output.size() / 2) {
        m_output.remove(0, m_written);
        m_written = 0;
    }
    m_writeNotifier->setEnabled(m_written < m_output.size());
}

void WebSocketConnection::finish()
{
    if (m_descriptor < 0)
        return;
    // Disabled before the descriptor closes: its number may come back for another socket.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(m_descriptor);
    m_descriptor = -1;
    m_output.clear();
    m_written = 0;
    emit disconnected();
}
