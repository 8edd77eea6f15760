/*
 * Turns the front end's app requests into calls on the version manager and the launcher, and
 * answers each through the hub. The table from actions() binds each message kind to one member,
 * and every handler except the version list reads "appName" from the request. A launch answers at
 * once with 1 or 0. An uninstall answers with its outcome once the version manager calls back. The
 * two copy requests answer under the request's "callbackUUID" rather than its UUID, and only after
 * the disk work has succeeded.
 */
#include "apphandlers.h"

#include "applauncher.h"
#include "messagekinds.h"
#include "zorvaversionmanager.h"

#include <QDebug>

namespace {
const QLatin1String arenoxName("GryphixArenox");

// "GryphixArenox" and one suffix, split at "_".
bool isArenoxCopyName(const QString &appName)
{
    // Exactly one "_" is allowed: "GryphixArenox_Duplicate1" splits into two parts and passes,
    // while "GryphixArenox_a_b" gives three parts and a name without "_" gives one, so both fail.
    const QStringList parts = appName.split(QLatin1Char('_'));
    return parts.size() == 2 && parts.first() == arenoxName;
}

// The executable that a launch of appName runs: a side-by-side copy of Arenox keeps the
// Arenox executable in its own folder. Empty for a copy name of any other form.
QString launchExecutable(const QString &appName, const QString &installPath)
{
    QString baseName = appName;
    // Only names holding "_Duplicate" are mapped. With installPath "C:/x",
    // "GryphixArenox_Duplicate2" runs "C:/x/GryphixArenox.exe", "Foo_Duplicate" gives an empty
    // result, and "Foo" runs "C:/x/Foo.exe".
    if (appName.contains(QLatin1String("_Duplicate"))) {
        if (!isArenoxCopyName(appName))
            return QString();
        baseName = arenoxName;
    }
    return installPath + QLatin1Char('/') + baseName + QLatin1String(".exe");
}

QString appNameOf(const QJsonObject &request)
{
    return request.value(QLatin1String("appName")).toString();
}
} // namespace

AppHandlers::AppHandlers(HubChannel &hub, ZorvaVersionManager &versionManager,
                         AppLauncher &launcher)
    : m_hub(hub), m_versionManager(versionManager), m_launcher(launcher)
{}

const QVector<RequestAction<AppHandlers>> &AppHandlers::actions()
{
    static const QVector<RequestAction<AppHandlers>> table = {
        {MessageKind::LaunchApp, &AppHandlers::launchApp},
        {MessageKind::VersionList, &AppHandlers::answerVersionList},
        {MessageKind::UninstallApp, &AppHandlers::uninstallApp},
        {MessageKind::DuplicateArenox, &AppHandlers::duplicateArenox},
        {MessageKind::RemoveArenoxCopy, &AppHandlers::removeArenoxCopy},
    };
    return table;
}

void AppHandlers::launchApp(const QJsonObject &request, const QString &UUID)
{
    const QString appName = appNameOf(request);
    const QString installPath = m_versionManager.installPath(appName);
    qDebug() << "installPath" << installPath;
    // An empty install path means the version manager knows no install of this app, so it is
    // answered with 0 and nothing is started.
    if (installPath.isEmpty()) {
        m_hub.reply(MessageKind::LaunchApp, UUID, 0);
        return;
    }
    const QString executable = launchExecutable(appName, installPath);
    if (executable.isEmpty()) {
        qDebug() << "not a copy of GryphixArenox " << appName;
        m_hub.reply(MessageKind::LaunchApp, UUID, 0);
        return;
    }
    const QString callbackUUID = request.value(QLatin1String("callbackUUID")).toString();
    // The reply only tells whether the process started; the app's end is reported later by the
    // launcher under callbackUUID.
    const bool started = m_launcher.launch(executable, callbackUUID, appName);
    m_hub.reply(MessageKind::LaunchApp, UUID, started ? 1 : 0);
}

void AppHandlers::answerVersionList(const QJsonObject &, const QString &UUID)
{
    // The version manager builds the whole reply text, and it goes to every client through send
    // rather than reply.
    m_hub.send(m_versionManager.versionListReply(MessageKind::VersionList, UUID));
}

void AppHandlers::uninstallApp(const QJsonObject &request, const QString &UUID)
{
    // UUID is captured by value because the callback runs after the uninstall ends, long after
    // this handler has returned.
    m_versionManager.uninstallApp(appNameOf(request), [this, UUID](bool removed) {
        m_hub.reply(MessageKind::UninstallApp, UUID, removed ? 1 : 0);
    });
}

void AppHandlers::duplicateArenox(const QJsonObject &request, const QString &)
{
    const QString appName = appNameOf(request);
    qDebug() << "appname  " << appName;
    // Copying needs both a well-formed copy name and an installed Arenox; when either is missing,
    // no reply is sent at all.
    if (!isArenoxCopyName(appName) || m_versionManager.installPath(arenoxName).isEmpty())
        return;
    const QString callbackUUID = request.value(QLatin1String("callbackUUID")).toString();
    // A failed copy is silent: only copied == true sends a reply, with code 1, under callbackUUID.
    m_versionManager.duplicateApp(appName, [this, callbackUUID](bool copied) {
        if (copied)
            m_hub.reply(MessageKind::DuplicateArenox, callbackUUID, 1);
    });
}

void AppHandlers::removeArenoxCopy(const QJsonObject &request, const QString &)
{
    const QString appName = appNameOf(request);
    qDebug() << "appname  " << appName;
    if (!isArenoxCopyName(appName))
        return;
    const QString callbackUUID = request.value(QLatin1String("callbackUUID")).toString();
    // As with copying, only a successful removal is answered.
    m_versionManager.removeDuplicate(appName, [this, callbackUUID](bool removed) {
        if (removed)
            m_hub.reply(MessageKind::RemoveArenoxCopy, callbackUUID, 1);
    });
}
