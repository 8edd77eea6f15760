#include "roundtripbench.h"

#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace {

constexpr int connectTimeoutMs = 10000;
// Requests still in flight when the time is up get this long to come back.
constexpr int drainTimeoutMs = 10000;

double percentileMs(std::vector<qint64> &samplesNs, double fraction)
{
    if (samplesNs.empty())
        return 0;
    const size_t index = std::min(samplesNs.size() - 1, size_t(fraction * samplesNs.size()));
    std::nth_element(samplesNs.begin(), samplesNs.begin() + index, samplesNs.end());
    return samplesNs[index] / 1e6;
}

} // namespace

struct RoundTripBench::Client
{
    QWebSocket socket;
    // The request's UUID in quotes, as it appears in the answer.
    QString tag;
    qint64 sentAtNs = 0;
    int sequence = 0;
    bool busy = false;
};

RoundTripBench::RoundTripBench(const QUrl &url, int clientCount) : m_url(url)
{
    for (int i = 0; i < clientCount; ++i) {
        m_clients.push_back(std::make_unique<Client>());
        connect(&m_clients.back()->socket, &QWebSocket::textMessageReceived, this,
                [this, i](const QString &message) { onMessage(i, message); });
    }
}

RoundTripBench::~RoundTripBench() = default;

RoundTripBench::Result RoundTripBench::run(int warmUpMs, int measureMs)
{
    if (!connectAll())
        return {};
    m_clock.start();
    QTimer::singleShot(warmUpMs, this, [this] {
        m_recording = true;
        m_recordStartNs = m_clock.nsecsElapsed();
    });
    QTimer::singleShot(warmUpMs + measureMs, this, [this] {
        m_stopping = true;
        m_recordEndNs = m_clock.nsecsElapsed();
        QTimer::singleShot(drainTimeoutMs, &m_loop, &QEventLoop::quit);
        if (allIdle())
            m_loop.quit();
    });
    for (size_t i = 0; i < m_clients.size(); ++i)
        send(int(i));
    m_loop.exec();
    return result();
}

bool RoundTripBench::connectAll()
{
    const auto allConnected = [this] {
        return std::all_of(m_clients.begin(), m_clients.end(), [](const auto &client) {
            return client->socket.state() == QAbstractSocket::ConnectedState;
        });
    };
    for (const auto &client : m_clients) {
        connect(&client->socket, &QWebSocket::connected, &m_loop, [this, allConnected] {
            if (allConnected())
                m_loop.quit();
        });
        client->socket.open(m_url);
    }
    QTimer::singleShot(connectTimeoutMs, &m_loop, &QEventLoop::quit);
    m_loop.exec();
    return allConnected();
}

void RoundTripBench::send(int index)
{
    Client &client = *m_clients[index];
    const QString UUID = QStringLiteral("c%1-%2").arg(index).arg(++client.sequence);
    client.tag = QLatin1Char('"') + UUID + QLatin1Char('"');
    client.busy = true;
    client.sentAtNs = m_clock.nsecsElapsed();
    client.socket.sendTextMessage(QStringLiteral(R"({"classKey":27,"UUID":"%1"})").arg(UUID));
}

void RoundTripBench::onMessage(int index, const QString &message)
{
    Client &client = *m_clients[index];
    if (!client.busy || !message.contains(client.tag))
        return;
    client.busy = false;
    if (m_stopping) {
        if (allIdle())
            m_loop.quit();
        return;
    }
    if (m_recording)
        m_latenciesNs.push_back(m_clock.nsecsElapsed() - client.sentAtNs);
    send(index);
}

bool RoundTripBench::allIdle() const
{
    return std::none_of(m_clients.begin(), m_clients.end(),
                        [](const auto &client) { return client->busy; });
}

RoundTripBench::Result RoundTripBench::result()
{
    Result result;
    result.ok = allIdle() && !m_latenciesNs.empty();
    result.roundTrips = qint64(m_latenciesNs.size());
    result.seconds = (m_recordEndNs - m_recordStartNs) / 1e9;
    result.p50Ms = percentileMs(m_latenciesNs, 0.50);
    result.p99Ms = percentileMs(m_latenciesNs, 0.99);
    return result;
}
