// Downloads one URL through a number of download workers at once, the way the version
// manager runs them, and prints what the benchmark script compares:
//   bytes=<total written> seconds=<first start to last finish> cpu_seconds=<user + system,
//   all threads> vmhwm_kib=<peak resident>
// Exits non-zero when a transfer fails.

#include "processstatus.h"
#include "zorvadownloadthread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTextStream>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

// CPU time of the whole process, user plus system, in seconds; RUSAGE_SELF counts every thread,
// the download workers' included.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        // For example, tv_sec 2 and tv_usec 500000 give 2.5.
        return t.tv_sec + t.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    // Expects the program name plus three arguments; anything else prints the usage and exits with
    // 2.
    if (args.size() != 4) {
        err << "usage: " << args.first() << " <url> <output folder> <worker count>\n";
        return 2;
    }
    const QString url = args.at(1);
    const QString outputFolder = args.at(2);
    const int workerCount = args.at(3).toInt();
    // The workers log every transfer; the figures are all that matters here.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    std::vector<std::unique_ptr<ZorvaDownloadThread>> workers;
    QStringList paths;
    // Each worker's last report counts this down once; the final one stops the event loop.
    int pending = workerCount;
    int failures = 0;
    // Records one ended transfer; a failed one also adds to failures.
    const auto done = [&](bool failed) {
        failures += failed ? 1 : 0;
        if (--pending == 0) {
            app.quit();
        }
    };
    for (int i = 0; i < workerCount; ++i) {
        workers.push_back(std::make_unique<ZorvaDownloadThread>());
        // Each worker gets a file of its own, for example worker 2 writes <output
        // folder>/download2.bin.
        paths.append(outputFolder + QStringLiteral("/download%1.bin").arg(i));
        QObject::connect(
            workers.back().get(), &ZorvaDownloadThread::ZorvaDownloadThreadFinish,
            [&](const QString &, const QString &, int resultCode) { done(resultCode != 0); });
        // Any finish code other than 0 counts as a failure.
        QObject::connect(workers.back().get(), &ZorvaDownloadThread::ZorvaDownloadThreadError,
                         [&](const QString &, const QString &, int error) {
                             // Error 3 (NoContentLength) is only a notice: the transfer goes on
                             // and reports its finish later, so it must not count down here.
                             if (error != 3) {
                                 done(true);
                             }
                         });
    }

    const double cpuBefore = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < workerCount; ++i) {
        // The output file's name serves as the app name and the worker's index as updateUUID.
        const ZorvaNetworkServerRequestData request{QFileInfo(paths.at(i)).fileName(), paths.at(i),
                                                    url, QString::number(i)};
        // All transfers start only after both clocks have started, so the figures run from the
        // first start to the last finish.
        workers[i]->startDownload(request);
    }
    app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    // The workers are destroyed after the clocks have been read, so their teardown is not timed.
    workers.clear();

    qint64 bytes = 0;
    for (const QString &path : paths) {
        // Bytes are what landed on disk; a file that was never created counts as 0.
        bytes += QFileInfo(path).size();
    }
    QTextStream(stdout) << "bytes=" << bytes << " seconds=" << seconds << " cpu_seconds=" << cpu
                        << " vmhwm_kib="
                        << processStatusKiB(QCoreApplication::applicationPid(), "VmHWM:")
                        << " failures=" << failures << "\n";
    // Returns 1 as soon as any transfer failed.
    return failures == 0 ? 0 : 1;
}
