// Lays out application folders for the start-up benchmark and times one start of Halvyn in
// one of them (see run.sh).
//
//   halvyn_startup_bench make <folder> <apps> <files per app> [Halvyn executable]
//     copies the built Halvyn (or the one given, to compare builds) into folder and lists <apps>
//     installed apps in its store, each with its executable and <files per app> files in all, a few
//     folders deep.
//   halvyn_startup_bench run <folder> <apps>
//     starts folder/Halvyn and prints
//       listen_ms=<start to an open port> listen_cpu_ms=<its CPU time by then>
//       list_ms=<start to the version list> list_cpu_ms=<its CPU time by then>
//     then quits it through the protocol. Fails unless the list holds <apps> installed apps.
// Needs port 39847 free: run.sh runs it in a network namespace of its own.

#include "halvynquit.h"
#include "processstatus.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint16 halvynPort = 39847;
constexpr int timeoutMs = 60000;
// Files of an app are spread over this many folders below its own.
constexpr int foldersPerApp = 10;

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

QString appName(int index)
{
    return QStringLiteral("BenchApp%1").arg(index, 4, 10, QLatin1Char('0'));
}

bool makeApp(const QString &folder, const QString &name, int files)
{
    if (!writeFile(folder + QLatin1Char('/') + name + QStringLiteral(".exe"), "#!/bin/sh\n"))
        return false;
    for (int i = 1; i < files; ++i) {
        const QString path = QStringLiteral("%1/data%2/level%3/file%4.bin")
                                 .arg(folder)
                                 .arg(i % foldersPerApp)
                                 .arg(i % 3)
                                 .arg(i);
        if (!writeFile(path, QByteArray(64, 'x')))
            return false;
    }
    return true;
}

int makeFolder(const QString &folder, int apps, int files, const QString &binary)
{
    if (!QDir().mkpath(folder) || !QFile::copy(binary, folder + QStringLiteral("/Halvyn"))) {
        err() << "could not copy Halvyn into " << folder << "\n";
        return 1;
    }
    QJsonArray list;
    for (int i = 0; i < apps; ++i) {
        const QString installFolder = folder + QLatin1Char('/') + appName(i);
        if (!makeApp(installFolder, appName(i), files)) {
            err() << "could not lay out " << installFolder << "\n";
            return 1;
        }
        list.append(QJsonObject{{QStringLiteral("appName"), appName(i)},
                                {QStringLiteral("appVersion"), QStringLiteral("1.0")},
                                {QStringLiteral("appInstallPath"), installFolder}});
    }
    const QJsonObject store{{QStringLiteral("versionList"), list}};
    return writeFile(folder + QStringLiteral("/LocalVersion.json"), QJsonDocument(store).toJson())
               ? 0
               : 1;
}

bool portIsOpen()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(halvynPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open =
        ::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(probe);
    return open;
}

// The version list, or an empty array when no answer came in time.
QJsonArray requestVersionList()
{
    QEventLoop loop;
    QWebSocket client;
    QJsonArray list;
    QObject::connect(&client, &QWebSocket::connected, [&client] {
        client.sendTextMessage(QStringLiteral(R"({"classKey":17,"UUID":"startup-bench"})"));
    });
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString &text) {
        const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
        if (reply.value(QStringLiteral("UUID")).toString() != QLatin1String("startup-bench"))
            return;
        list = reply.value(QStringLiteral("versionList")).toArray();
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:39847")));
    loop.exec();
    return list;
}

int installedCount(const QJsonArray &list)
{
    int count = 0;
    for (const QJsonValue &entry : list)
        count += entry.toObject().value(QStringLiteral("status")).toInt() == 1 ? 1 : 0;
    return count;
}

int runOnce(const QString &folder, int apps)
{
    if (portIsOpen()) {
        err() << "port " << halvynPort << " is in use; run the benchmark where it is free\n";
        return 2;
    }
    const QTemporaryDir runtime;
    QProcess halvyn;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    halvyn.setProcessEnvironment(environment);
    halvyn.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    QElapsedTimer clock;
    clock.start();
    halvyn.start(folder + QStringLiteral("/Halvyn"), QStringList());
    if (!halvyn.waitForStarted()) {
        err() << "Halvyn did not start: " << halvyn.errorString() << "\n";
        return 1;
    }
    // Polled without sleeping: a refused connection on the loopback costs microseconds.
    while (!portIsOpen()) {
        if (clock.elapsed() > timeoutMs || halvyn.state() == QProcess::NotRunning) {
            err() << "Halvyn did not start listening\n";
            return 1;
        }
    }
    const qint64 listenNs = clock.nsecsElapsed();
    const qint64 listenCpuNs = processCpuNs(halvyn.processId());
    const QJsonArray list = requestVersionList();
    const qint64 listNs = clock.nsecsElapsed();
    const qint64 listCpuNs = processCpuNs(halvyn.processId());
    quitHalvyn(halvyn, timeoutMs);

    QTextStream(stdout) << "listen_ms=" << listenNs / 1e6 << " listen_cpu_ms=" << listenCpuNs / 1e6
                        << " list_ms=" << listNs / 1e6 << " list_cpu_ms=" << listCpuNs / 1e6
                        << "\n";
    if (list.size() != apps || installedCount(list) != apps) {
        err() << "the version list holds " << list.size() << " apps, " << installedCount(list)
              << " installed; expected " << apps << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if ((args.size() == 5 || args.size() == 6) && args.at(1) == QLatin1String("make"))
        return makeFolder(args.at(2), args.at(3).toInt(), args.at(4).toInt(),
                          args.value(5, QStringLiteral(HALVYN_BINARY)));
    if (args.size() == 4 && args.at(1) == QLatin1String("run"))
        return runOnce(args.at(2), args.at(3).toInt());
    err() << "usage: " << args.first()
          << " make <folder> <apps> <files per app> [Halvyn executable]\n"
          << "       " << args.first() << " run <folder> <apps>\n";
    return 2;
}
