#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVector>

#include <functional>

// What a handler needs of the hub: answering a request and reaching every client.
class HubChannel
{
public:
    // The generic reply {classKey, UUID, retCode}; dropped once the channel is closed.
    virtual void reply(int classKey, const QString &UUID, int retCode) = 0;
    // To every client; dropped once the channel is closed.
    virtual void send(const QString &message) = 0;
    virtual bool isChannelOpen() const = 0;
    // Releases the channel and asks the owner to close; nothing is sent afterwards.
    virtual bool closeSystem() = 0;

protected:
    ~HubChannel() = default;
};

// One entry of an area's table: the kind it answers and the member that handles it.
template <class Area>
struct RequestAction
{
    int classKey;
    void (Area::*handle)(const QJsonObject &request, const QString &UUID);
};

using RequestHandler = std::function<void(const QJsonObject &request, const QString &UUID)>;

// Adds the actions of one area, bound to that area's object, to the dispatcher's table.
template <class Area>
void addActions(QHash<int, RequestHandler> &table, Area &area,
                const QVector<RequestAction<Area>> &actions)
{
    for (const RequestAction<Area> &action : actions) {
        const auto handle = action.handle;
        table.insert(action.classKey,
                     [&area, handle](const QJsonObject &request, const QString &UUID) {
                         (area.*handle)(request, UUID);
                     });
    }
}
