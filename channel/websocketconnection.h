#pragma once

#include "websocketframereader.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// One client after its handshake, on the socket descriptor it owns. Each text message is
// handed on the moment its last frame is read, and what the client is sent goes out at the
// end of the read that caused it, or on the event loop's next turn, in one write for all
// that has piled up. No queued call stands between the socket and the handler.
class WebSocketConnection : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(WebSocketConnection)

public:
    // Takes over descriptor, a connected non-blocking TCP socket. The bytes in written go out
    // first; those in received came after the handshake and are read first.
    WebSocketConnection(int descriptor, quint16 peerPort, const QByteArray &written,
                        const QByteArray &received, qint64 maxMessageSize,
                        QObject *parent = nullptr);
    // A client still connected is told that the server goes away.
    ~WebSocketConnection() override;

    // Writes the handshake's answer and reads what came with it; called once the signals
    // are connected.
    void start();

    // Neither side has started to close: messages may still be sent.
    bool isOpen() const;
    bool isConnected() const { return m_descriptor >= 0; }
    quint16 peerPort() const { return m_peerPort; }
    // What waits in this process for the client to take.
    qint64 bytesToWrite() const { return m_output.size() - m_written; }
    // The code and reason of a close this side started because the client broke the rules
    // or its limits; 0 otherwise.
    int faultCode() const { return m_faultCode; }
    QString faultReason() const { return m_faultReason; }

    // Whether, once a read is answered, the client's next message is waited for briefly
    // instead of in the event loop; worth it only while one client converses alone.
    void setWaitsForNextMessage(bool wait) { m_waitsForNextMessage = wait; }

    void sendText(const QByteArray &utf8);
    // Closes at once, dropping what waits unsent.
    void abort();

signals:
    void textMessageReceived(const QString &message);
    void disconnected();

private:
    enum class Received
    {
        Bytes,
        Nothing,
        // The client closed the socket, or it failed.
        End,
    };

    // One read of what the socket holds, without waiting.
    Received receive();
    void readAvailable();
    // Reads on while the client answers quickly, within a bounded share of the loop's time.
    void readWhileConversing();
    // Handles what has been read, then writes what that produced.
    void handleInput();
    void handleFrames();
    void writePending();
    void closeWith(const QByteArray &payload);
    void finish();

    int m_descriptor;
    quint16 m_peerPort;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    WebSocketFrameReader m_reader;
    QByteArray m_output;
    // Bytes of m_output the socket has taken.
    int m_written = 0;
    // While a read is handled, what is sent waits for its end.
    bool m_reading = false;
    bool m_waitsForNextMessage = false;
    bool m_closeSent = false;
    bool m_closeReceived = false;
    int m_faultCode = 0;
    QString m_faultReason;
};
