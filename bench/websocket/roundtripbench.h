#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QUrl>

#include <memory>
#include <vector>

class QWebSocket;

// Measures request round trips against one WebSocket server: each client sends a request,
// waits for the answer that carries its UUID (answers go to every client) and then sends the
// next one, for a fixed time after a warm-up.
class RoundTripBench : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RoundTripBench)

public:
    struct Result
    {
        bool ok = false;
        qint64 roundTrips = 0;
        double seconds = 0;
        double p50Ms = 0;
        double p99Ms = 0;

        double perSecond() const { return seconds > 0 ? roundTrips / seconds : 0; }
    };

    RoundTripBench(const QUrl &url, int clientCount);
    ~RoundTripBench() override;

    Result run(int warmUpMs, int measureMs);

private:
    struct Client;

    bool connectAll();
    void send(int index);
    void onMessage(int index, const QString &message);
    bool allIdle() const;
    Result result();

    QUrl m_url;
    std::vector<std::unique_ptr<Client>> m_clients;
    QEventLoop m_loop;
    QElapsedTimer m_clock;
    std::vector<qint64> m_latenciesNs;
    bool m_recording = false;
    bool m_stopping = false;
    qint64 m_recordStartNs = 0;
    qint64 m_recordEndNs = 0;
};
