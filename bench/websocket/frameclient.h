#pragma once

#include <QByteArray>
#include <QtGlobal>

// One WebSocket client on a plain blocking socket that speaks the frames itself, so that a
// round trip costs the client two system calls and hardly any work of its own: with one
// client the benchmark's figures are then mostly the server's.
class FrameClient
{
public:
    FrameClient() = default;
    ~FrameClient();
    Q_DISABLE_COPY(FrameClient)

    // Connects to 127.0.0.1:port and completes the opening handshake as a native client
    // would (no Origin). False, with the socket closed, on any failure.
    bool open(quint16 port);
    int descriptor() const { return m_fd; }

    // One masked text frame in one write.
    bool sendText(const QByteArray &payload);
    enum class Received
    {
        Data,
        // Nothing came within WaitMs.
        Nothing,
        Ended,
    };
    static constexpr int WaitMs = 200;

    // Reads what the socket holds, waiting up to WaitMs when it holds nothing.
    Received receive();
    // Takes the next complete text message read so far; false when there is none.
    bool nextText(QByteArray &payload);

private:
    void close();

    int m_fd = -1;
    QByteArray m_buffer;
    int m_parsed = 0;
    quint32 m_maskSeed = 0x9e3779b9;
};
