// Round trips per second and latency of Halvyn's WebSocket channel, side by side with a
// reference server on the npm package "ws" that answers the same way (see echoserver.js).
//
// Usage: halvyn_bench_websocket [seconds per run] [rounds]
//   Runs both servers in every round (default 5), alternating which goes first, and prints
//   each run, then the medians. HALVYN=<Halvyn executable> measures that one instead of the
//   build's, to compare builds.
// Needs port 39847 free and the reference server's package installed:
//   npm ci --prefix bench/websocket
// To keep other programs off the port, run it in a network namespace of its own:
//   unshare -n sh -c 'ip link set lo up; halvyn_bench_websocket'

#include "halvynquit.h"
#include "processstatus.h"
#include "roundtripbench.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <cstdio>

namespace {

constexpr quint16 halvynPort = 39847;
constexpr int warmUpMs = 500;
constexpr int startTimeoutMs = 10000;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

bool portAcceptsConnections(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    return probe.waitForConnected(200);
}

bool waitForPort(quint16 port)
{
    for (int waited = 0; waited < startTimeoutMs; waited += 50) {
        if (portAcceptsConnections(port))
            return true;
        QThread::msleep(50);
    }
    return false;
}

bool startHalvyn(QProcess &halvyn, const QTemporaryDir &appFolder, const QTemporaryDir &runtime)
{
    const QString binary = appFolder.path() + QStringLiteral("/Halvyn");
    if (!QFile::copy(qEnvironmentVariable("HALVYN", QStringLiteral(HALVYN_BINARY)), binary))
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    halvyn.setProcessEnvironment(environment);
    halvyn.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    halvyn.start(binary, QStringList());
    return halvyn.waitForStarted() && waitForPort(halvynPort);
}

quint16 startEchoServer(QProcess &echo)
{
    echo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    echo.start(QStringLiteral("node"), {QStringLiteral(ECHO_SERVER_DIR "/echoserver.js")});
    if (!echo.waitForStarted() || !echo.waitForReadyRead(startTimeoutMs))
        return 0;
    return quint16(echo.readLine().trimmed().toUInt());
}

struct Run
{
    RoundTripBench::Result result;
    // The server's CPU time over the whole run, warm-up included, per round trip counted.
    double cpuUsPerRequest = 0;
};

Run measure(quint16 port, qint64 serverPid, int clients, int measureMs)
{
    RoundTripBench bench(port, clients);
    const qint64 cpuBefore = processCpuNs(serverPid);
    Run run{bench.run(warmUpMs, measureMs), 0};
    const double cpuUs = (processCpuNs(serverPid) - cpuBefore) / 1e3;
    const double measured = run.result.seconds * 1000;
    // The warm-up's requests are not counted; its share of the CPU time is taken out.
    run.cpuUsPerRequest =
        cpuUs * measured / (measured + warmUpMs) / qMax<qint64>(1, run.result.roundTrips);
    return run;
}

void printRow(const QString &round, int clients, const char *server, double perSecond, double p50Ms,
              double p99Ms, double cpuUs, bool ok = true)
{
    out() << qSetFieldWidth(7) << round << qSetFieldWidth(8) << clients << qSetFieldWidth(8)
          << server << qSetFieldWidth(16) << qint64(perSecond) << qSetFieldWidth(10)
          << QString::number(p50Ms, 'f', 3) << qSetFieldWidth(10) << QString::number(p99Ms, 'f', 3)
          << qSetFieldWidth(12) << QString::number(cpuUs, 'f', 1) << qSetFieldWidth(0)
          << (ok ? "" : "  (incomplete)") << '\n';
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// The medians of one server's runs at one client count.
struct Medians
{
    QVector<double> perSecond, p50Ms, p99Ms, cpuUs;

    void add(const Run &run)
    {
        perSecond.append(run.result.perSecond());
        p50Ms.append(run.result.p50Ms);
        p99Ms.append(run.result.p99Ms);
        cpuUs.append(run.cpuUsPerRequest);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int measureMs =
        qMax(1, application.arguments().value(1, QStringLiteral("3")).toInt()) * 1000;
    if (!QFile::exists(QStringLiteral(ECHO_SERVER_DIR "/node_modules/ws/package.json"))) {
        std::fprintf(stderr, "the reference server needs: npm ci --prefix %s\n", ECHO_SERVER_DIR);
        return 2;
    }
    if (portAcceptsConnections(halvynPort)) {
        std::fprintf(stderr, "port %u is in use; run the benchmark where it is free\n", halvynPort);
        return 2;
    }

    QTemporaryDir appFolder;
    QTemporaryDir runtime;
    QProcess halvyn;
    QProcess echo;
    if (!startHalvyn(halvyn, appFolder, runtime)) {
        std::fprintf(stderr, "Halvyn did not start listening\n");
        return 1;
    }
    const quint16 echoPort = startEchoServer(echo);
    if (echoPort == 0) {
        std::fprintf(stderr, "the reference server did not start\n");
        return 1;
    }

    const int rounds = qMax(1, application.arguments().value(2, QStringLiteral("5")).toInt());
    out() << "Request round trips (kind 27; every answer goes to every client), "
          << measureMs / 1000 << " s per run after a " << warmUpMs << " ms warm-up, " << rounds
          << " rounds; CPU time of the server per round trip\n";
    out() << "  round clients  server   round trips/s   p50 ms    p99 ms   CPU us/req\n";
    const QVector<int> clientCounts{1, 16};
    QMap<int, Medians> ours, reference;
    for (int round = 1; round <= rounds; ++round) {
        for (const int clients : clientCounts) {
            // Alternating the order keeps either server from always meeting a warmer machine.
            for (int turn = 0; turn < 2; ++turn) {
                const bool halvynNow = (turn == 0) == (round % 2 == 1);
                const Run run = halvynNow
                                    ? measure(halvynPort, halvyn.processId(), clients, measureMs)
                                    : measure(echoPort, echo.processId(), clients, measureMs);
                (halvynNow ? ours : reference)[clients].add(run);
                printRow(QString::number(round), clients, halvynNow ? "Halvyn" : "ws",
                         run.result.perSecond(), run.result.p50Ms, run.result.p99Ms,
                         run.cpuUsPerRequest, run.result.ok);
            }
        }
    }
    QString ratios;
    for (const int clients : clientCounts) {
        for (const bool halvynSide : {true, false}) {
            const Medians &m = (halvynSide ? ours : reference)[clients];
            printRow(QStringLiteral("median"), clients, halvynSide ? "Halvyn" : "ws",
                     median(m.perSecond), median(m.p50Ms), median(m.p99Ms), median(m.cpuUs));
        }
        const Medians &h = ours[clients];
        const Medians &w = reference[clients];
        ratios += QStringLiteral("  %1 client(s): throughput %2x, p50 %3x, p99 %4x, CPU per "
                                 "request %5x\n")
                      .arg(clients)
                      .arg(median(h.perSecond) / qMax(1.0, median(w.perSecond)), 0, 'f', 2)
                      .arg(median(h.p50Ms) / qMax(1e-6, median(w.p50Ms)), 0, 'f', 2)
                      .arg(median(h.p99Ms) / qMax(1e-6, median(w.p99Ms)), 0, 'f', 2)
                      .arg(median(h.cpuUs) / qMax(1e-6, median(w.cpuUs)), 0, 'f', 2);
    }
    out() << "Halvyn / ws, medians (throughput above 1, latency and CPU below 1 favour Halvyn; "
             "targets: throughput >= 1.5x with 1 client, >= 2x with 16):\n"
          << ratios;
    out() << "Peak memory (VmHWM): Halvyn " << processStatusKiB(halvyn.processId(), "VmHWM:")
          << " KiB, ws " << processStatusKiB(echo.processId(), "VmHWM:") << " KiB\n";
    out().flush();

    quitHalvyn(halvyn, startTimeoutMs);
    echo.closeWriteChannel();
    if (!echo.waitForFinished(startTimeoutMs))
        echo.kill();
    return 0;
}
