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
    // The final report of an item; its progress entry goes with it.
    void relayResult(const QString &appName, const QString &updateUUID, int result);
    // An error report: final, except for a download without a length, which goes on.
    void relayError(const QString &appName, const QString &updateUUID, int error);

private:
    // Installs and updates report later through the relays.
    void updateApps(const QJsonObject &request, const QString &UUID);

    HubChannel &m_hub;
    ZorvaVersionManager &m_versionManager;
    // Keyed by updateUUID: the last percentage sent, so that each whole percent goes out once.
    // An entry goes when its item ends.
    QMap<QString, int> m_lastPercent;
};
