// Runs one update in the application folder given and dies as a crash would, by SIGKILL, at
// the step that HALVYN_TEST_KILL_AT names: "download" once part of the package is on disk,
// "resumable download" once, besides, the journal holds the server's validator of it,
// otherwise at the first log line that starts with that text. Without it the update runs to
// its end and the program exits normally.
//
// interruptedupdatedriver <application folder> <app name> <version> <digest> <url>

#include "applicationfolder.h"
#include "zorvaversionmanager.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <csignal>
#include <cstdio>

namespace {

const QByteArray killAt = qgetenv("HALVYN_TEST_KILL_AT");

void dieAt(const QString &message)
{
    if (!killAt.isEmpty() && message.startsWith(QString::fromUtf8(killAt))) {
        std::fprintf(stderr, "killed at %s\n", qPrintable(message));
        std::fflush(stderr);
        std::raise(SIGKILL);
    }
}

void logHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    dieAt(message);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: %s folder appName version digest url\n", argv[0]);
        return 2;
    }
    setApplicationFolderForTests(args.at(1));
    qInstallMessageHandler(logHandler);

    ZorvaVersionManager manager;
    // Progress reports are spaced out by the network layer and may not come before a stall,
    // so the package itself is watched.
    const QString package = args.at(1) + "/" + args.at(2) + "/" + args.at(2) + ".zip";
    QTimer packageWatch;
    QObject::connect(&packageWatch, &QTimer::timeout, [&] {
        if (QFileInfo(package).size() > 0) {
            dieAt(QStringLiteral("download"));
            QFile journal(args.at(1) + "/UpdateJournal.json");
            if (journal.open(QIODevice::ReadOnly) &&
                journal.readAll().contains("\"validator\": \"\\\"")) {
                dieAt(QStringLiteral("resumable download"));
            }
        }
    });
    packageWatch.start(5);
    QObject::connect(&manager, &ZorvaVersionManager::ZorvaVersionManagerUpdateFinish, &app,
                     [&](const QString &, const QString &, int code) { app.exit(code); });
    QObject::connect(&manager, &ZorvaVersionManager::ZorvaVersionManagerUpdateError, &app,
                     [&](const QString &, const QString &, int error) {
                         if (error != 3) {
                             app.exit(100 + error);
                         }
                     });
    manager.updateApps({UpdateItem{args.at(2), args.at(3), args.at(4), args.at(5), "driven"}});
    return app.exec();
}
