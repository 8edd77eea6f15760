#pragma once

#include "frameclient.h"

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <vector>

// Measures request round trips against one WebSocket server on 127.0.0.1: each client sends a
// request, waits for the answer that carries its UUID (answers go to every client) and then
// sends the next one, for a fixed time after a warm-up. It runs on the calling thread
// without an event loop, so that the client's own share of each round trip stays small and
// the same for every server.
class RoundTripBench
{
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

    RoundTripBench(quint16 port, int clientCount);
    ~RoundTripBench();
    Q_DISABLE_COPY(RoundTripBench)

    Result run(int warmUpMs, int measureMs);

private:
    struct Client;

    bool connectAll();
    bool send(int index, qint64 nowNs);
    // Reads what has come for one client, waiting a while for it, and answers each of its
    // replies; false once its connection has ended.
    bool serve(int index);
    bool waitForAny();
    bool allIdle() const;
    Result result(int measureMs);

    quint16 m_port;
    std::vector<std::unique_ptr<Client>> m_clients;
    std::vector<qint64> m_latenciesNs;
    qint64 m_recordStartNs = 0;
    qint64 m_recordEndNs = 0;
};
