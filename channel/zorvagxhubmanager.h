#pragma once

#include "accounthandlers.h"
#include "apphandlers.h"
#include "applauncher.h"
#include "hubchannel.h"
#include "systemhandlers.h"
#include "updatehandlers.h"
#include "zorvaversionmanager.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class ZorvaWebSocketServer;

// Halvyn's central controller: every text a client sends becomes one call of the handler of
// its kind ("classKey"); every reply and notice goes to all clients through the server.
class ZorvaGXHubManager : public QObject, public HubChannel
{
    Q_OBJECT
    Q_DISABLE_COPY(ZorvaGXHubManager)

public:
    ZorvaGXHubManager();
    ~ZorvaGXHubManager() override;

    // Brings up the process-wide server and routes its messages here.
    void startChannel();
    void reply(int classKey, const QString &UUID, int retCode) override;
    void send(const QString &message) override;
    bool isChannelOpen() const override;
    bool closeSystem() override;

    // Every app it launches has its end reported to all clients.
    AppLauncher &appLauncher();

signals:
    void ZorvaGXHubManagerCloseSystem();

public slots:
    void WebSocketHasNewConnection();
    void WebSocketReceiveMessage(const QString &message);
    void ZorvaGXHubUpdateAppPercent(const QString &appName, const QString &updateUUID,
                                    qint64 received, qint64 total);
    void ZorvaGXHubUpdateAppFinsh(const QString &appName, const QString &updateUUID,
                                  int resultCode);
    void ZorvaGXHubUpdateAppError(const QString &appName, const QString &updateUUID, int error);

private:
    void handleMessage(const QString &message);
    void handleMessagesAwaitingStore();

    ZorvaVersionManager m_versionManager;
    // Process-wide; its deletion is scheduled by closeSystem, never done here.
    ZorvaWebSocketServer *m_server = nullptr;
    AppLauncher m_launcher;
    AppHandlers m_appHandlers;
    UpdateHandlers m_updateHandlers;
    AccountHandlers m_accountHandlers;
    SystemHandlers m_systemHandlers;
    // Every handled kind, filled once from the areas' tables.
    QHash<int, RequestHandler> m_handlers;
    // Requests that came while the installed apps were still being looked for on disk, and
    // every request after them, in order.
    QStringList m_awaitingStore;
};
