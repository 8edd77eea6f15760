#pragma once

#include <QByteArray>
#include <QString>

// Takes what a client sends, in chunks as they arrive, and tells one event at a time: a whole
// text or binary message, a control frame, or the fault that ends the connection. It never
// trusts a length before checking it against the cap, so that a frame that announces more
// than the cap is refused before its payload is waited for.
class WebSocketFrameReader
{
public:
    enum class Event
    {
        NeedMore,
        Text,
        Binary,
        Ping,
        Pong,
        Close,
        // The faults; reason() tells which, closeCode() what to close with.
        TooLarge,
        ProtocolError,
        NotUtf8,
    };

    explicit WebSocketFrameReader(qint64 maxMessageSize);

    // Room for up to size more bytes at the end of the input; commit() says how many came.
    char *reserve(int size);
    void commit(int size);
    void append(const QByteArray &bytes);

    Event next();
    // The message of the last Text event.
    const QString &text() const { return m_text; }
    // The payload of the last Ping or Close event.
    const QByteArray &controlPayload() const { return m_control; }
    QString reason() const { return m_reason; }
    int closeCode() const { return m_closeCode; }

private:
    Event fault(Event event, int closeCode, const QString &reason);
    Event finishMessage(const char *data, int size);
    void compact();

    qint64 m_maxMessageSize;
    QByteArray m_input;
    // Bytes of m_input already taken as frames.
    int m_consumed = 0;
    int m_reservedAt = 0;
    // The opcode of the message being assembled from fragments, or -1.
    int m_messageOpcode = -1;
    QByteArray m_message;
    QString m_text;
    QByteArray m_control;
    QString m_reason;
    int m_closeCode = 0;
    bool m_failed = false;
    Event m_fault = Event::NeedMore;
};
