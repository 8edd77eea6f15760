/*
 * Routes every text a client sends to the handler registered for its classKey and sends replies
 * and notices through the process-wide WebSocket server. The constructor fills the handler table
 * from each area's actions and connects the version manager's update reports and the launcher's
 * end reports once. Requests of kinds that need the installed-app store wait in a queue until the
 * store is ready, and every later request queues behind them so answers keep request order.
 * closeSystem stops listening at once and leaves send() without a server, so later messages are
 * dropped.
 */
#include "zorvagxhubmanager.h"

#include "messagekinds.h"
#include "outboundmessages.h"
#include "zorvawebsocketserver.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>

#include <utility>

namespace {

// The kinds whose answers read or change the list of installed apps.
bool needsStore(int classKey)
{
    switch (classKey) {
    case MessageKind::UpdateApps:
    case MessageKind::LaunchApp:
    case MessageKind::VersionList:
    case MessageKind::UninstallApp:
    case MessageKind::DuplicateArenox:
    case MessageKind::RemoveArenoxCopy:
        return true;
    default:
        return false;
    }
}

} // namespace

// The handler areas receive m_versionManager and m_launcher, which are declared before them and
// are therefore already constructed.
ZorvaGXHubManager::ZorvaGXHubManager()
    : m_appHandlers(*this, m_versionManager, m_launcher), m_updateHandlers(*this, m_versionManager),
      m_accountHandlers(*this), m_systemHandlers(*this)
{
    addActions(m_handlers, m_appHandlers, AppHandlers::actions());
    addActions(m_handlers, m_updateHandlers, UpdateHandlers::actions());
    addActions(m_handlers, m_accountHandlers, AccountHandlers::actions());
    addActions(m_handlers, m_systemHandlers, SystemHandlers::actions());
    // Connected once: every update request would otherwise add another copy of each report.
    connect(&m_versionManager, &ZorvaVersionManager::ZorvaVersionManagerUpdatePercent, this,
            &ZorvaGXHubManager::ZorvaGXHubUpdateAppPercent);
    connect(&m_versionManager, &ZorvaVersionManager::ZorvaVersionManagerUpdateFinish, this,
            &ZorvaGXHubManager::ZorvaGXHubUpdateAppFinsh);
    connect(&m_versionManager, &ZorvaVersionManager::ZorvaVersionManagerUpdateError, this,
            &ZorvaGXHubManager::ZorvaGXHubUpdateAppError);
    connect(&m_launcher, &AppLauncher::launchedAppEnded, this,
            [this](const LaunchedApp &app) { send(app.toJson()); });
    connect(&m_versionManager, &ZorvaVersionManager::storeReady, this,
            &ZorvaGXHubManager::handleMessagesAwaitingStore);
}

ZorvaGXHubManager::~ZorvaGXHubManager() = default;

void ZorvaGXHubManager::startChannel()
{
    // Each call connects the server's signals again, so calling it twice would deliver every
    // message twice.
    m_server = ZorvaWebSocketServer::instance();
    if (!m_server)
        return;
    m_server->startListen();
    connect(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerNewConnection, this,
            &ZorvaGXHubManager::WebSocketHasNewConnection);
    connect(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerReceiveMessage, this,
            &ZorvaGXHubManager::WebSocketReceiveMessage);
}

void ZorvaGXHubManager::reply(int classKey, const QString &UUID, int retCode)
{
    // The reply goes to every connected client, not only to the one that asked.
    send(GenericReply{classKey, UUID, retCode}.toJson());
}

void ZorvaGXHubManager::send(const QString &message)
{
    // Without a server, after closeSystem or before startChannel, the message is dropped.
    if (m_server)
        m_server->send(message);
}

bool ZorvaGXHubManager::isChannelOpen() const
{
    return m_server != nullptr;
}

bool ZorvaGXHubManager::closeSystem()
{
    qDebug() << "close system";
    if (m_server) {
        // At once rather than with the deletion: a process forked meanwhile (the restart tool
        // when its start fails) would otherwise hold the port, and a Halvyn started after an
        // update could not listen.
        m_server->stopListen();
        m_server->deleteLater();
        m_server = nullptr;
    }
    m_accountHandlers.releaseLoginManager();
    emit ZorvaGXHubManagerCloseSystem();
    // Always true.
    return true;
}

AppLauncher &ZorvaGXHubManager::appLauncher()
{
    return m_launcher;
}

void ZorvaGXHubManager::WebSocketHasNewConnection()
{}

void ZorvaGXHubManager::WebSocketReceiveMessage(const QString &message)
{
    // Answers keep the order of the requests: behind one that waits, every later one waits.
    if (!m_awaitingStore.isEmpty()) {
        // Once a request is waiting for the store, this one queues even if its kind needs no
        // store.
        m_awaitingStore.append(message);
        return;
    }
    handleMessage(message);
}

void ZorvaGXHubManager::handleMessagesAwaitingStore()
{
    // The list is emptied first, so a message that handleMessage queues again lands in a fresh
    // list rather than in the one being walked.
    const QStringList waiting = std::exchange(m_awaitingStore, {});
    for (const QString &message : waiting)
        handleMessage(message);
}

void ZorvaGXHubManager::handleMessage(const QString &message)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        // Unparsable text gets an Invalid reply with an empty UUID, as no request id could be
        // read.
        reply(MessageKind::Invalid, QString(), 0);
        qDebug() << "JSON格式错误";
        return;
    }
    // An array at the top reads as an empty object, so its classKey is 0 and it is ignored.
    const QJsonObject request = document.object();
    // A missing or non-numeric classKey reads as 0.
    const int classKey = request.value(QLatin1String("classKey")).toInt();
    const QString UUID = request.value(QLatin1String("UUID")).toString();
    if (classKey > MessageKind::Highest) {
        // Kinds above the highest known one are answered with code 0 and their own UUID.
        reply(classKey, UUID, 0);
        return;
    }
    if (needsStore(classKey) && !m_versionManager.isStoreReady()) {
        m_awaitingStore.append(message);
        return;
    }
    const auto handler = m_handlers.constFind(classKey);
    // A known kind with no registered handler, 0 among them, gets no answer.
    if (handler != m_handlers.cend())
        (*handler)(request, UUID);
}

void ZorvaGXHubManager::ZorvaGXHubUpdateAppPercent(const QString &appName,
                                                   const QString &updateUUID, qint64 received,
                                                   qint64 total)
{
    m_updateHandlers.relayProgress(appName, updateUUID, received, total);
}

void ZorvaGXHubManager::ZorvaGXHubUpdateAppFinsh(const QString &appName, const QString &updateUUID,
                                                 int resultCode)
{
    m_updateHandlers.relayResult(appName, updateUUID, resultCode);
}

void ZorvaGXHubManager::ZorvaGXHubUpdateAppError(const QString &appName, const QString &updateUUID,
                                                 int error)
{
    qDebug() << "[download] error " << error;
    m_updateHandlers.relayError(appName, updateUUID, error);
}
