// Round trips per second and latency of Halvyn's WebSocket channel, side by side with a
// reference server on the npm package "ws" that answers the same way (see echoserver.js).
//
// Usage: halvyn_bench_websocket [seconds per run]
// Needs port 39847 free and the reference server's package installed:
//   npm ci --prefix bench/websocket
// To keep other programs off the port, run it in a network namespace of its own:
//   unshare -n sh -c 'ip link set lo up; halvyn_bench_websocket'

#include "processstatus.h"
#include "roundtripbench.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>
#include <memory>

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
    if (!QFile::copy(QStringLiteral(HALVYN_BINARY), binary))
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

// Quits through the protocol, as the front end does, so that Halvyn ends its run normally.
void quitHalvyn(QProcess &halvyn)
{
    QEventLoop loop;
    QWebSocket client;
    QObject::connect(&client, &QWebSocket::connected, [&client] {
        client.sendTextMessage(QStringLiteral(R"({"classKey":255,"UUID":"bench"})"));
    });
    QObject::connect(&halvyn, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QTimer::singleShot(startTimeoutMs, &loop, &QEventLoop::quit);
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:39847")));
    loop.exec();
    if (halvyn.state() != QProcess::NotRunning) {
        std::fprintf(stderr, "Halvyn did not quit; killing it\n");
        halvyn.kill();
        halvyn.waitForFinished();
    }
}

RoundTripBench::Result measure(quint16 port, int clients, int measureMs)
{
    RoundTripBench bench(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)), clients);
    return bench.run(warmUpMs, measureMs);
}

void printRow(int clients, const char *server, const RoundTripBench::Result &result)
{
    out() << qSetFieldWidth(8) << clients << qSetFieldWidth(8) << server << qSetFieldWidth(16)
          << qint64(result.perSecond()) << qSetFieldWidth(10)
          << QString::number(result.p50Ms, 'f', 3) << qSetFieldWidth(10)
          << QString::number(result.p99Ms, 'f', 3) << qSetFieldWidth(0)
          << (result.ok ? "" : "  (incomplete)") << '\n';
}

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

    out() << "Request round trips (kind 27; every answer goes to every client), "
          << measureMs / 1000 << " s per run after a " << warmUpMs << " ms warm-up\n";
    out() << " clients  server   round trips/s   p50 ms    p99 ms\n";
    QString ratios;
    for (const int clients : {1, 16}) {
        const RoundTripBench::Result ours = measure(halvynPort, clients, measureMs);
        printRow(clients, "Halvyn", ours);
        const RoundTripBench::Result reference = measure(echoPort, clients, measureMs);
        printRow(clients, "ws", reference);
        ratios += QStringLiteral("  %1 client(s): throughput %2x, p50 %3x, p99 %4x\n")
                      .arg(clients)
                      .arg(ours.perSecond() / qMax(1.0, reference.perSecond()), 0, 'f', 2)
                      .arg(ours.p50Ms / qMax(1e-6, reference.p50Ms), 0, 'f', 2)
                      .arg(ours.p99Ms / qMax(1e-6, reference.p99Ms), 0, 'f', 2);
    }
    out() << "Halvyn / ws (throughput above 1 and latency below 1 favour Halvyn):\n" << ratios;
    out() << "Peak memory (VmHWM): Halvyn " << processStatusKiB(halvyn.processId(), "VmHWM:")
          << " KiB, ws " << processStatusKiB(echo.processId(), "VmHWM:") << " KiB\n";
    out().flush();

    quitHalvyn(halvyn);
    echo.closeWriteChannel();
    if (!echo.waitForFinished(startTimeoutMs))
        echo.kill();
    return 0;
}
