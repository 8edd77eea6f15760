#pragma once

#include "hubchannel.h"

#include <QtGlobal>

class AppLauncher;
class ZorvaVersionManager;

// Answers the requests about installed apps: launching, the version list, uninstalling, and
// the side-by-side copies of Arenox.
class AppHandlers
{
    Q_DISABLE_COPY(AppHandlers)

public:
    AppHandlers(HubChannel &hub, ZorvaVersionManager &versionManager, AppLauncher &launcher);

    static const QVector<RequestAction<AppHandlers>> &actions();

private:
    void launchApp(const QJsonObject &request, const QString &UUID);
    void answerVersionList(const QJsonObject &request, const QString &UUID);
    // The disk work of these three runs off the main thread; they answer once it has ended.
    void uninstallApp(const QJsonObject &request, const QString &UUID);
    // The copy requests answer only on success.
    void duplicateArenox(const QJsonObject &request, const QString &UUID);
    void removeArenoxCopy(const QJsonObject &request, const QString &UUID);

    HubChannel &m_hub;
    ZorvaVersionManager &m_versionManager;
    AppLauncher &m_launcher;
};
