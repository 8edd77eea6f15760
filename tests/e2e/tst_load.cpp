/*
 * Measures throughput under load. 64 clients each send 1000 requests with at most 16 in flight,
 * and Halvyn broadcasts each reply to every client, so each client should see all 64000 replies
 * exactly once. Meanwhile three slowly served package updates add progress and result broadcasts,
 * and four extra listeners drop without a close handshake. Afterwards it checks per-client counts,
 * duplicates, gaps and malformed messages. Finally it confirms that a new client is still answered
 * and that resident memory, read from /proc, falls back near its idle level.
 */
#include "faulthttpserver.h"
#include "halvynprocess.h"
#include "packagefixture.h"
#include "processstatus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>
#include <QVector>
#include <QWebSocket>

#include <memory>
#include <vector>

namespace {

constexpr int clientCount = 64;
constexpr int requestsPerClient = 1000;
// Works out to 64 × 1000 = 64000 replies expected per client, which is also the size of each
// client's seen-table.
constexpr int totalRequests = clientCount * requestsPerClient;
// Requests each client keeps in flight: enough to keep Halvyn busy, few enough that the
// broadcasts, not the queues, are what is measured.
constexpr int window = 16;
// Number of packages downloaded during the run; each should yield exactly one successful result
// notice per client.
constexpr int updateCount = 3;
constexpr int runTimeoutMs = 240000;
// Room for the allocator keeping freed pages and for caches that grow once.
constexpr qint64 memoryMarginKiB = 32 * 1024;

const QUrl serverUrl(QStringLiteral("ws://127.0.0.1:39847"));

// The Halvyn process running from that folder, found by its executable's path.
qint64 processIdOf(const QString &executable)
{
    // Scans the numeric /proc entries and compares each /proc/<id>/exe link target with the path.
    // Entries whose link cannot be read give an empty target and are skipped; 0 means no match was
    // found.
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isNumber = false;
        const qint64 id = entry.toLongLong(&isNumber);
        if (isNumber && QFileInfo("/proc/" + entry + "/exe").symLinkTarget() == executable)
            return id;
    }
    return 0;
}

// One front end of many: sends its share of requests, a few at a time, and counts every
// message Halvyn broadcasts by the sender and number its UUID carries. Messages are not
// parsed as JSON, so that the test keeps up with millions of them.
class LoadClient
{
public:
    // The socket is opened at construction; start() must only be called once the socket reports it
    // is connected.
    LoadClient(int index, const QString &prefix) : m_index(index), m_prefix(prefix)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                         [this](const QString &text) { onMessage(text); });
        m_socket.open(serverUrl);
    }

    QWebSocket &socket() { return m_socket; }
    void start()
    {
        // Fills the window with 16 requests. After that, each of this client's own replies
        // triggers one more send, so at most 16 stay unanswered.
        while (m_sent < window)
            sendNext();
    }
    int received() const { return m_received; }
    int progressCount() const { return m_progress; }
    int malformedCount() const { return m_malformed; }
    int resultCount() const { return m_results; }
    // Replies that arrived more than once or never, as "client/request" names.
    QStringList duplicatesAndGaps() const
    {
        QStringList faults;
        // Reports at most five faults to keep the failure message short. The index is split into
        // sender and request, e.g. 2345 becomes client 2, request 345.
        for (int i = 0; i < totalRequests && faults.size() < 5; ++i) {
            if (m_seen[i] != 1)
                faults << QStringLiteral("%1/%2 seen %3 times")
                              .arg(i / requestsPerClient)
                              .arg(i % requestsPerClient)
                              .arg(int(m_seen[i]));
        }
        return faults;
    }

private:
    // Even request numbers use kind 27 and odd ones kind 300. onMessage checks the reply's
    // classKey against this same rule.
    static int kindOf(int number) { return number % 2 == 0 ? 27 : 300; }

    void sendNext()
    {
        // A request not sent because the socket has left the connected state is not retried; the
        // missing reply then shows up as a gap.
        if (m_sent == requestsPerClient || m_socket.state() != QAbstractSocket::ConnectedState)
            return;
        // The UUID is "<prefix>-<index>-<number>". The prefix itself contains hyphens, so the
        // parser cuts the prefix off by length before splitting the rest on '-'.
        m_socket.sendTextMessage(QStringLiteral("{\"classKey\":%1,\"UUID\":\"%2-%3-%4\"}")
                                     .arg(kindOf(m_sent))
                                     .arg(m_prefix)
                                     .arg(m_index)
                                     .arg(m_sent));
        ++m_sent;
    }

    void onMessage(const QString &text)
    {
        // Matches the spaced "UUID": " form. A reply written in another JSON layout is not
        // recognised and goes to countOther.
        static const QString uuidMember = QStringLiteral("\"UUID\": \"");
        const int from = text.indexOf(uuidMember);
        const int start = from + uuidMember.size();
        // If from is -1, the || stops before start is used. Messages whose UUID does not begin
        // with this run's prefix, such as update notices, are handled by countOther.
        if (from < 0 || text.midRef(start, m_prefix.size()) != m_prefix) {
            countOther(text);
            return;
        }
        // For UUID "<prefix>-3-17", the piece after the prefix and its hyphen runs up to the
        // closing quote, giving "3-17" and so parts "3" and "17".
        const int end = text.indexOf(QLatin1Char('"'), start);
        const QVector<QStringRef> parts =
            text.midRef(start + m_prefix.size() + 1, end - start - m_prefix.size() - 1)
                .split(QLatin1Char('-'));
        // A missing part gives an empty reference, which converts to 0; the size check below
        // rejects that case.
        const int sender = parts.value(0).toInt();
        const int number = parts.value(1).toInt();
        // The trailing comma keeps kind 27 from matching a longer number that starts with 27.
        const QString kind = QStringLiteral("\"classKey\": %1,").arg(kindOf(number));
        if (parts.size() != 2 || sender >= clientCount || number >= requestsPerClient ||
            !text.contains(kind)) {
            ++m_malformed;
            return;
        }
        ++m_seen[sender * requestsPerClient + number];
        ++m_received;
        // Only this client's own replies open a slot in its window; replies meant for others are
        // just counted.
        if (sender == m_index)
            sendNext();
    }

    void countOther(const QString &text)
    {
        // Kind 18 is a progress notice. Kind 19 counts only with "result": 1 followed by a line
        // feed, so a longer number such as 10 is not counted. Replies of kind 1 (to the update
        // request) are ignored, and anything else counts as malformed.
        if (text.contains(QLatin1String("\"classKey\": 18,")))
            ++m_progress;
        else if (text.contains(QLatin1String("\"classKey\": 19,")) &&
                 text.contains(QLatin1String("\"result\": 1\n")))
            ++m_results;
        else if (!text.contains(QLatin1String("\"classKey\": 1,")))
            ++m_malformed;
    }

    QWebSocket m_socket;
    const int m_index;
    const QString m_prefix;
    // Holds one counter per request of every client, indexed sender × 1000 + number.
    std::vector<quint8> m_seen = std::vector<quint8>(totalRequests, 0);
    int m_sent = 0;
    int m_received = 0;
    int m_progress = 0;
    int m_results = 0;
    int m_malformed = 0;
};

} // namespace

class tst_Load : public QObject
{
    Q_OBJECT

private slots:
    void everyClientGetsEveryReplyOnceWhileUpdatesRun();
};

void tst_Load::everyClientGetsEveryReplyOnceWhileUpdatesRun()
{
    QVERIFY2(!HalvynProcess::isPortOpen(), "another program holds 127.0.0.1:39847");
    HalvynProcess halvyn;
    QVERIFY2(halvyn.start(), qPrintable(halvyn.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(HalvynProcess::isPortOpen(), 10000);
    // The process id is needed to read resident memory from /proc status.
    const qint64 processId = processIdOf(halvyn.appFolder() + "/Halvyn");
    QVERIFY(processId > 0);

    // Updates that trickle in for the whole run, so that progress broadcasts mix with the
    // replies.
    QTemporaryDir packages;
    QVERIFY(packages.isValid());
    FaultHttpServer packageServer;
    QVERIFY(packageServer.listen());
    packageServer.setTrickle(16384, 20);
    QJsonArray updateList;
    for (int i = 0; i < updateCount; ++i) {
        const QString appName = QStringLiteral("Sluvra%1").arg(i);
        const QString package = packages.path() + "/" + appName + ".zip";
        // Each package carries 2 << 20 = 2097152 bytes of noise, so each download lasts a while at
        // trickle pace.
        QVERIFY(writePackage(package, {{appName + ".exe", "exe"}, {"data.bin", noise(2 << 20)}}));
        packageServer.serveFile("/" + appName + ".zip", package,
                                FaultHttpServer::Framing::ContentLength,
                                FaultHttpServer::Pacing::Trickle);
        updateList.append(QJsonObject{{"appName", appName},
                                      {"appVersion", "1.0"},
                                      {"appURL", packageServer.url("/" + appName + ".zip")},
                                      {"appFileMD5", md5Hex(package)},
                                      {"callbackUUID", QStringLiteral("update-%1").arg(i)}});
    }

    // A fresh random prefix marks this run's requests, so their replies can be told apart from
    // every other broadcast.
    const QString prefix = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::vector<std::unique_ptr<LoadClient>> clients;
    for (int i = 0; i < clientCount; ++i)
        clients.push_back(std::make_unique<LoadClient>(i, prefix));
    // Listeners that vanish without a close handshake while replies are broadcast to them.
    std::vector<std::unique_ptr<QWebSocket>> leavers;
    for (int i = 0; i < 4; ++i) {
        leavers.push_back(std::make_unique<QWebSocket>());
        leavers.back()->open(serverUrl);
    }
    auto allConnected = [&] {
        for (const auto &client : clients) {
            if (client->socket().state() != QAbstractSocket::ConnectedState)
                return false;
        }
        for (const auto &leaver : leavers) {
            if (leaver->state() != QAbstractSocket::ConnectedState)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allConnected(), 30000);
    // Idle resident memory is taken after all 68 sockets are connected and before any load, as the
    // baseline for the final check.
    const qint64 idleKiB = processStatusKiB(processId, "VmRSS:");
    QVERIFY(idleKiB > 0);

    // The update request goes out in compact JSON from the first client; its kind 1 reply is
    // ignored by countOther.
    clients.front()->socket().sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"classKey", 1}, {"UUID", "updates"}, {"updateList", updateList}})
            .toJson(QJsonDocument::Compact)));

    QElapsedTimer timer;
    timer.start();
    for (const auto &client : clients)
        client->start();
    auto everyoneDone = [&] {
        int vanished = 0;
        for (auto &leaver : leavers) {
            // vanished counts the leavers already gone, so leaver k is dropped once the first
            // client has more than 8000 × (k + 1) replies, i.e. after 8000, 16000, 24000 and
            // 32000. abort() leaves without a close handshake.
            if (leaver && clients.front()->received() > totalRequests / 8 * (vanished + 1)) {
                leaver->abort();
                leaver.reset();
            }
            vanished += leaver ? 0 : 1;
        }
        for (const auto &client : clients) {
            if (client->received() < totalRequests)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(everyoneDone(), runTimeoutMs);
    const qint64 elapsedMs = timer.elapsed();
    // VmHWM is the peak resident size over the whole process lifetime, idle time included.
    const qint64 peakKiB = processStatusKiB(processId, "VmHWM:");
    // For example, 64000 requests in 32000 ms gives 2000 requests/s and 2000 × 64 = 128000
    // messages delivered/s.
    qInfo("%d requests, each reply to %d clients, in %lld ms: %.0f requests/s, %.0f messages "
          "delivered/s; Halvyn's resident memory %lld KiB idle, peak %lld KiB",
          totalRequests, clientCount, elapsedMs, totalRequests * 1000.0 / elapsedMs,
          double(totalRequests) * clientCount * 1000.0 / elapsedMs, idleKiB, peakKiB);

    for (const auto &client : clients) {
        QCOMPARE(client->received(), totalRequests);
        QCOMPARE(client->duplicatesAndGaps(), QStringList());
        QCOMPARE(client->malformedCount(), 0);
    }
    // The updates' notices reach everyone too, and replies did not crowd them out.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(clients.cbegin(), clients.cend(),
                    [](const auto &client) { return client->resultCount() == updateCount; }),
        60000);
    for (const auto &client : clients) {
        // Each update is expected to send at least one progress notice.
        QVERIFY(client->progressCount() >= updateCount);
        QCOMPARE(client->malformedCount(), 0);
    }
    qInfo("progress notices per client: %d", clients.front()->progressCount());

    // Still serving, and the memory the run took is given back.
    QWebSocket late;
    int lateAnswers = 0;
    // The lambda counts any message, not only the reply to "late".
    QObject::connect(&late, &QWebSocket::textMessageReceived, [&] { ++lateAnswers; });
    late.open(serverUrl);
    QTRY_COMPARE_WITH_TIMEOUT(late.state(), QAbstractSocket::ConnectedState, 10000);
    late.sendTextMessage(QStringLiteral("{\"classKey\":27,\"UUID\":\"late\"}"));
    QTRY_COMPARE_WITH_TIMEOUT(lateAnswers, 1, 10000);
#ifdef HALVYN_SANITIZED
    // AddressSanitizer keeps freed memory in quarantine, so resident memory cannot come back.
    qInfo("resident memory after the run is not checked in a sanitized build");
    return;
#endif
    // Resident memory must drop below idle + 32768 KiB within 10 s; e.g. idle 50000 KiB needs less
    // than 82768 KiB.
    QTRY_VERIFY2_WITH_TIMEOUT(processStatusKiB(processId, "VmRSS:") < idleKiB + memoryMarginKiB,
                              qPrintable(QStringLiteral("resident %1 KiB, idle %2 KiB")
                                             .arg(processStatusKiB(processId, "VmRSS:"))
                                             .arg(idleKiB)),
                              10000);
}

QTEST_GUILESS_MAIN(tst_Load)

#include "tst_load.moc"
