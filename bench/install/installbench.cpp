// Installs one package through the version manager, as an update request from the front end
// does (download, MD5 check, unpacking with the 7-Zip tool), and prints what the benchmark
// script compares:
//   result=<finish code> seconds=<request to finish report> idle_kib=<resident before>
//   vmhwm_kib=<peak resident> cpu_seconds=<this process, all threads> cpu_7z_seconds=<7z>
//   phases=<name:seconds,...>
// The phases are the spans between the pipeline's own log lines: moving the previous version
// aside and journalling (setup), the transfer with its hashing (download), the hand-over to
// the install step (handover), whatever runs between the digest check and the unpack (hash),
// 7z and the link check (unpack), and recording the version with its writes to disk (record).
// Exits non-zero unless the app was installed.

#include "applicationfolder.h"
#include "processstatus.h"
#include "updateresult.h"
#include "zorvaversionmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTextStream>
#include <QVector>
#include <sys/resource.h>

namespace {

QElapsedTimer sinceRequest;
QMutex marksLock;
// Log lines that end a phase, in pipeline order, with the phase they end.
const QVector<QPair<QString, QString>> phaseEnds{
    {"start dowdload", "setup"}, {"OnUpdateFinish", "download"}, {"check package", "handover"},
    {"windowsComand", "hash"},   {"SaveLocalVersion", "unpack"}, {"update sucessful", "record"}};
QVector<qint64> marks(phaseEnds.size(), -1);

void markPhases(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const QMutexLocker locker(&marksLock);
    for (int i = 0; i < phaseEnds.size(); ++i) {
        if (marks.at(i) < 0 && message.startsWith(phaseEnds.at(i).first)) {
            marks[i] = sinceRequest.nsecsElapsed();
        }
    }
}

double seconds(const timeval &time)
{
    return time.tv_sec + time.tv_usec / 1e6;
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QString phases()
{
    QStringList spans;
    qint64 previous = 0;
    for (int i = 0; i < phaseEnds.size(); ++i) {
        const qint64 end = marks.at(i) < 0 ? previous : marks.at(i);
        spans.append(phaseEnds.at(i).second + ':' + QString::number((end - previous) / 1e9));
        previous = end;
    }
    return spans.join(',');
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        QTextStream(stderr) << "usage: " << args.first()
                            << " <package url> <md5> <application folder> <app name>\n";
        return 2;
    }
    // The pipeline's log lines only mark the phases; none is written.
    qInstallMessageHandler(markPhases);
    // The install goes into a folder of the benchmark's own, not beside this program.
    setApplicationFolderForTests(args.at(3));

    ZorvaVersionManager manager;
    const qint64 idleKiB = processStatusKiB(QCoreApplication::applicationPid(), "VmRSS:");
    int result = -1;
    QObject::connect(&manager, &ZorvaVersionManager::ZorvaVersionManagerUpdateFinish, &app,
                     [&](const QString &, const QString &, int code) {
                         result = code;
                         app.quit();
                     });
    QObject::connect(&manager, &ZorvaVersionManager::ZorvaVersionManagerUpdateError, &app,
                     [&](const QString &, const QString &, int error) {
                         if (error != 3) {
                             result = error;
                             app.quit();
                         }
                     });

    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    sinceRequest.start();
    manager.updateApps({UpdateItem{args.at(4), QStringLiteral("1.0"), args.at(2), args.at(1),
                                   QStringLiteral("bench")}});
    app.exec();
    const double elapsed = sinceRequest.nsecsElapsed() / 1e9;

    QTextStream(stdout) << "result=" << result << " seconds=" << elapsed << " idle_kib=" << idleKiB
                        << " vmhwm_kib="
                        << processStatusKiB(QCoreApplication::applicationPid(), "VmHWM:")
                        << " cpu_seconds=" << cpuSeconds(RUSAGE_SELF) - cpuBefore
                        << " cpu_7z_seconds=" << cpuSeconds(RUSAGE_CHILDREN)
                        << " phases=" << phases() << "\n";
    return result == UpdateResult::Installed ? 0 : 1;
}
