#pragma once

#include "hubchannel.h"

#include <QMap>
#include <QtGlobal>

class ZorvaVersionManager;

// Hands update requests to the version manager and turns its progress and results into the
// messages every client receives.
class UpdateHandlers
{
    Q_DISABLE_COPY(UpdateHandlers)

public:
    UpdateHandlers(HubChannel &hub, ZorvaVersionManager &versionManager);

    static const QVector<RequestAction<UpdateHandlers>> &actions();

    // Sends each whole percent of an update once.
    void relayProgress(const QString &appName, const QString &updateUUID, qint64 received,
                       qint64 total);
    void relayResult(const QString &appName, const QString &updateUUID, int result);

private:
    // Installs and updates report later through the relays.
    void updateApps(const QJsonObject &request, const QString &UUID);

    HubChannel &m_hub;
    ZorvaVersionManager &m_versionManager;
    // Keyed by updateUUID: the last percentage sent, so that each whole percent goes out once.
    QMap<QString, int> m_lastPercent;
};
