// Installs one package through the version manager from a server in this process that serves
// it with an ETag and ranges, and that drops the connection at the given fractions of the
// package, one drop per request. Prints what the benchmark script compares:
//   result=<finish code> seconds=<request to finish report> package_bytes=<size>
//   served_bytes=<body bytes the server sent> requests=<requests it answered>
// Exits non-zero unless the app was installed.
//
// halvyn_resume_bench <package> <md5> <application folder> <app name> [drop fraction...]

#include "applicationfolder.h"
#include "faulthttpserver.h"
#include "updateresult.h"
#include "zorvaversionmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        QTextStream(stderr) << "usage: " << args.first()
                            << " <package> <md5> <application folder> <app name> [fraction...]\n";
        return 2;
    }
    // The pipeline logs every step; the figures are all that matters here.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    setApplicationFolderForTests(args.at(3));

    const qint64 size = QFileInfo(args.at(1)).size();
    const QString path = QStringLiteral("/package.zip");
    FaultHttpServer server;
    if (!server.listen()) {
        return 2;
    }
    server.serveFile(path, args.at(1));
    server.setValidators(path, '"' + args.at(2).toLatin1() + '"');
    server.setRangeSupport(path, true);
    QVector<FaultHttpServer::Fault> drops;
    for (const QString &fraction : args.mid(5)) {
        drops.append({FaultHttpServer::Fault::CloseAt, qint64(size * fraction.toDouble())});
    }
    server.addFaults(path, drops);

    ZorvaVersionManager manager;
    int result = -1;
    QObject::connect(&manager, &ZorvaVersionManager::ZorvaVersionManagerUpdateFinish, &app,
                     [&](const QString &, const QString &, int code) {
                         result = code;
                         app.quit();
                     });
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    manager.updateApps({UpdateItem{args.at(4), QStringLiteral("1.0"), args.at(2), server.url(path),
                                   QStringLiteral("bench")}});
    app.exec();

    QTextStream(stdout) << "result=" << result << " seconds=" << sinceRequest.nsecsElapsed() / 1e9
                        << " package_bytes=" << size << " served_bytes=" << server.bodyBytesServed()
                        << " requests=" << server.requestCount() << "\n";
    return result == UpdateResult::Installed ? 0 : 1;
}
