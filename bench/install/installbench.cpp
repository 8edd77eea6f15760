// Installs one package through the version manager, as an update request from the front end
// does (download, MD5 check, unpacking with the 7-Zip tool), and prints what the benchmark
// script compares:
//   result=<finish code> seconds=<request to finish report> idle_kib=<resident before>
//   vmhwm_kib=<peak resident>
// Exits non-zero unless the app was installed.

#include "applicationfolder.h"
#include "processstatus.h"
#include "updateresult.h"
#include "zorvaversionmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        QTextStream(stderr) << "usage: " << args.first()
                            << " <package url> <md5> <application folder> <app name>\n";
        return 2;
    }
    // The pipeline logs every step; the figures are all that matters here.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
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

    QElapsedTimer timer;
    timer.start();
    manager.updateApps({UpdateItem{args.at(4), QStringLiteral("1.0"), args.at(2), args.at(1),
                                   QStringLiteral("bench")}});
    app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;

    QTextStream(stdout) << "result=" << result << " seconds=" << seconds << " idle_kib=" << idleKiB
                        << " vmhwm_kib="
                        << processStatusKiB(QCoreApplication::applicationPid(), "VmHWM:") << "\n";
    return result == UpdateResult::Installed ? 0 : 1;
}
