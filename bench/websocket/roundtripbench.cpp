/*
 * Drives FrameClient connections through request–answer cycles on the calling thread. run()
 * connects all clients and sends each one a first request. It then loops: one client blocks in its
 * own receive(), while several share a poll(). serve() matches each message to the client's quoted
 * tag, records the latency inside the window and sends the next request. result() reduces the
 * samples to a count and percentiles.
 */
#include "roundtripbench.h"

#include <algorithm>
#include <chrono>
#include <poll.h>

namespace {

// Requests still in flight when the time is up get this long to come back.
constexpr qint64 drainTimeoutNs = 10'000'000'000;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Picks index floor(fraction × count), capped at the last, via nth_element, which reorders the
// vector. With 200 samples, 0.99 gives index 198.
double percentileMs(std::vector<qint64> &samplesNs, double fraction)
{
    if (samplesNs.empty())
        return 0;
    const size_t index = std::min(samplesNs.size() - 1, size_t(fraction * samplesNs.size()));
    std::nth_element(samplesNs.begin(), samplesNs.begin() + index, samplesNs.end());
    return samplesNs[index] / 1e6;
}

} // namespace

// While busy is true, tag and sentAtNs describe the one outstanding request. sequence keeps every
// UUID distinct.
struct RoundTripBench::Client
{
    FrameClient socket;
    // The request's UUID in quotes, as it appears in the answer.
    QByteArray tag;
    qint64 sentAtNs = 0;
    int sequence = 0;
    bool busy = false;
};

RoundTripBench::RoundTripBench(quint16 port, int clientCount) : m_port(port)
{
    for (int i = 0; i < clientCount; ++i)
        m_clients.push_back(std::make_unique<Client>());
}

RoundTripBench::~RoundTripBench() = default;

RoundTripBench::Result RoundTripBench::run(int warmUpMs, int measureMs)
{
    if (!connectAll())
        return {};
    const qint64 startNs = nowNs();
    // Answers within the warm-up are not recorded, and answers after the end start no new request.
    m_recordStartNs = startNs + qint64(warmUpMs) * 1'000'000;
    m_recordEndNs = m_recordStartNs + qint64(measureMs) * 1'000'000;
    for (size_t i = 0; i < m_clients.size(); ++i) {
        if (!send(int(i), startNs))
            return {};
    }
    // One client waits in its own read; several wait together in poll().
    const bool single = m_clients.size() == 1;
    // Runs until the window is over and no client waits, or drainTimeoutNs past the window. A
    // connection end or a poll() failure breaks out early.
    while (!(allIdle() && nowNs() >= m_recordEndNs) && nowNs() < m_recordEndNs + drainTimeoutNs) {
        if (single ? !serve(0) : !waitForAny())
            break;
    }
    return result(measureMs);
}

bool RoundTripBench::connectAll()
{
    return std::all_of(m_clients.begin(), m_clients.end(),
                       [this](const auto &client) { return client->socket.open(m_port); });
}

bool RoundTripBench::send(int index, qint64 nowNs)
{
    Client &client = *m_clients[size_t(index)];
    // A UUID is the client index plus its count, such as c3-17. Quoting it stops c1-1 from
    // matching inside c1-10.
    const QByteArray UUID =
        'c' + QByteArray::number(index) + '-' + QByteArray::number(++client.sequence);
    client.tag = '"' + UUID + '"';
    client.busy = true;
    client.sentAtNs = nowNs;
    return client.socket.sendText(R"({"classKey":27,"UUID":")" + UUID + "\"}");
}

bool RoundTripBench::serve(int index)
{
    Client &client = *m_clients[size_t(index)];
    const FrameClient::Received received = client.socket.receive();
    if (received == FrameClient::Received::Ended)
        return false;
    if (received == FrameClient::Received::Nothing)
        return true;
    QByteArray message;
    while (client.socket.nextText(message)) {
        // Every client receives every answer, so messages without this client's tag are skipped.
        if (!client.busy || !message.contains(client.tag))
            continue;
        client.busy = false;
        const qint64 now = nowNs();
        if (now >= m_recordEndNs)
            continue;
        if (now >= m_recordStartNs)
            m_latenciesNs.push_back(now - client.sentAtNs);
        if (!send(index, now))
            return false;
    }
    return true;
}

bool RoundTripBench::waitForAny()
{
    std::vector<pollfd> descriptors;
    descriptors.reserve(m_clients.size());
    for (const auto &client : m_clients)
        descriptors.push_back({client->socket.descriptor(), POLLIN, 0});
    // A timeout returns 0, and run() checks the clock again. Any revents, including hang-up, gets
    // served.
    if (::poll(descriptors.data(), descriptors.size(), FrameClient::WaitMs) < 0)
        return false;
    for (size_t i = 0; i < descriptors.size(); ++i) {
        if (descriptors[i].revents != 0 && !serve(int(i)))
            return false;
    }
    return true;
}

bool RoundTripBench::allIdle() const
{
    return std::none_of(m_clients.begin(), m_clients.end(),
                        [](const auto &client) { return client->busy; });
}

RoundTripBench::Result RoundTripBench::result(int measureMs)
{
    Result result;
    // ok needs every client answered and at least one sample. seconds is the window length, not
    // the time the loop actually ran.
    result.ok = allIdle() && !m_latenciesNs.empty();
    result.roundTrips = qint64(m_latenciesNs.size());
    result.seconds = measureMs / 1000.0;
    result.p50Ms = percentileMs(m_latenciesNs, 0.50);
    result.p99Ms = percentileMs(m_latenciesNs, 0.99);
    return result;
}
