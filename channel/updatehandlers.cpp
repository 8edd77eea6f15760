/*
 * Connects update requests to ZorvaVersionManager and relays its reports back as messages through
 * HubChannel. updateApps acknowledges the request, collects the list and hands it over. The
 * version manager later calls relayProgress, relayResult and relayError with each item's
 * updateUUID. m_lastPercent, keyed by that UUID, holds back progress so that each whole percent is
 * sent once, and an item's entry is dropped when its final result goes out.
 */
#include "updatehandlers.h"

#include "messagekinds.h"
#include "outboundmessages.h"
#include "zorvanetworkserver.h"
#include "zorvaversionmanager.h"

#include <QDebug>
#include <QJsonArray>

UpdateHandlers::UpdateHandlers(HubChannel &hub, ZorvaVersionManager &versionManager)
    : m_hub(hub), m_versionManager(versionManager)
{}

const QVector<RequestAction<UpdateHandlers>> &UpdateHandlers::actions()
{
    static const QVector<RequestAction<UpdateHandlers>> table = {
        {MessageKind::UpdateApps, &UpdateHandlers::updateApps},
    };
    return table;
}

void UpdateHandlers::relayProgress(const QString &appName, const QString &updateUUID,
                                   qint64 received, qint64 total)
{
    // With the channel closed nothing is sent and the percentage is not recorded. The first report
    // after reopening therefore goes out.
    if (!m_hub.isChannelOpen())
        return;
    // This also keeps the division below from dividing by zero.
    if (total <= 0) {
        qDebug() << "[download] no total size " << appName << total;
        return;
    }
    // Integer division truncates: 1500 bytes of 4000 gives 150000 / 4000 = 37.
    const int percent = int(received * 100 / total);
    // operator[] inserts 0 for a new UUID, so a first report of 0% is dropped and the first
    // message goes out at 1%.
    int &lastPercent = m_lastPercent[updateUUID];
    if (lastPercent == percent)
        return;
    lastPercent = percent;
    qDebug() << "[download]" << appName << " " << percent << "%";
    m_hub.send(
        ProgressMessage{MessageKind::UpdateProgress, appName, received, total, percent, updateUUID}
            .toJson());
}

void UpdateHandlers::relayResult(const QString &appName, const QString &updateUUID, int result)
{
    // The item has ended: a later update under the same UUID starts its percentages afresh.
    m_lastPercent.remove(updateUUID);
    m_hub.send(ResultMessage{MessageKind::UpdateResult, appName, result, updateUUID}.toJson());
}

void UpdateHandlers::relayError(const QString &appName, const QString &updateUUID, int error)
{
    // A download without a length is reported like a result but keeps its progress entry, since it
    // goes on.
    if (error == ZorvaNetworkServer::NoContentLength) {
        m_hub.send(ResultMessage{MessageKind::UpdateResult, appName, error, updateUUID}.toJson());
        return;
    }
    relayResult(appName, updateUUID, error);
}

void UpdateHandlers::updateApps(const QJsonObject &request, const QString &UUID)
{
    // The acknowledgement goes out before the UUID check, so a request without a UUID is still
    // answered, with an empty UUID, before it is dropped.
    m_hub.reply(MessageKind::UpdateApps, UUID, 1);
    if (UUID.isEmpty()) {
        qDebug() << "Json 解析出错";
        return;
    }
    QVector<UpdateItem> items;
    for (const QJsonValue &value : request.value(QLatin1String("updateList")).toArray()) {
        // A non-object entry is skipped. A missing member of an object reads as an empty string.
        if (!value.isObject())
            continue;
        const QJsonObject item = value.toObject();
        items.append(UpdateItem{item.value(QLatin1String("appName")).toString(),
                                item.value(QLatin1String("appVersion")).toString(),
                                item.value(QLatin1String("appFileMD5")).toString(),
                                item.value(QLatin1String("appURL")).toString(),
                                item.value(QLatin1String("callbackUUID")).toString()});
    }
    // This is reached even when no item was collected.
    m_versionManager.updateApps(items);
}
