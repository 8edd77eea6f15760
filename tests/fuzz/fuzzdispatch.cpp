#include "fuzzenvironment.h"
#include "fuzztargets.h"
#include "testfiles.h"
#include "zorvagxhubmanager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>

// Every kind runs as the program runs it; FuzzEnvironment keeps its effects in bounds. Each
// input starts in a fresh application folder that holds two installed apps and a version
// store listing them, so that kinds 2, 24, 25 and 26 launch, remove and copy real folders,
// all inside it. Their executables are plain files without the run bit: kind 2 reaches the
// process start, which fails. Kind 1 installs only inside the folder, and its downloads meet
// the closed proxy; kinds 3 and 254 ask for programs that the folder does not hold; kinds 3
// and 255 close the system, which without a window only releases the login manager, and the
// texts after them are still dispatched; the account kinds meet the closed API port; kind 4
// meets the idle task scheduler and writes its marker inside the folder.

namespace {

constexpr char TextSeparator = 0x1e;
constexpr int MaxTexts = 16;

bool installApps(const QString &folder)
{
    const QString arenox = folder + QStringLiteral("/apps/GryphixArenox");
    const QString notes = folder + QStringLiteral("/apps/Notes");
    const QJsonArray list{
        QJsonObject{
            {"appName", "GryphixArenox"}, {"appVersion", "2.4.1"}, {"appInstallPath", arenox}},
        QJsonObject{{"appName", "Notes"}, {"appVersion", "1.2"}, {"appInstallPath", notes}},
        QJsonObject{{"appName", "HalvynUpdate"}, {"appVersion", "1.0.3"}, {"appInstallPath", ""}},
    };
    return writeFile(arenox + QStringLiteral("/GryphixArenox.exe"), "MZ") &&
           writeFile(arenox + QStringLiteral("/config/username-config"),
                     "0123456789abcdef0123456789abcdef") &&
           writeFile(notes + QStringLiteral("/Notes.exe"), "MZ") &&
           writeFile(folder + QStringLiteral("/LocalVersion.json"),
                     QJsonDocument(QJsonObject{{"versionList", list}}).toJson());
}

} // namespace

QString fuzzDispatch(const QByteArray &input)
{
    FuzzEnvironment &environment = FuzzEnvironment::instance();
    environment.clear();
    if (!installApps(environment.folder()))
        return QStringLiteral("installed apps not written");
    {
        ZorvaGXHubManager hub;
        // Queued, as texts arrive from the server, each in an event of its own. Account
        // requests are still with the closed service when the hub goes, so their ending with
        // it is part of every run.
        const QList<QByteArray> texts = input.split(TextSeparator);
        for (int i = 0; i < texts.size() && i < MaxTexts; ++i) {
            QMetaObject::invokeMethod(&hub, "WebSocketReceiveMessage", Qt::QueuedConnection,
                                      Q_ARG(QString, QString::fromUtf8(texts.at(i))));
        }
        QCoreApplication::sendPostedEvents(&hub, QEvent::MetaCall);
    }
    // Downloads are cut off with the hub manager; what it released with deleteLater goes
    // now, not when the process ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return QString();
}
