#include "zorvagxhubmanager.h"

#include "applicationfolder.h"
#include "autostartscheduler.h"
#include "autostarttask.h"
#include "processutils.h"
#include "systemlocale.h"
#include "zorvaloginmanager.h"
#include "zorvawebsocketserver.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>

ZorvaGXHubManager::ZorvaGXHubManager() : m_loginManager(new ZorvaLoginManager)
{}

ZorvaGXHubManager::~ZorvaGXHubManager()
{
    if (m_loginManager)
        m_loginManager->deleteLater();
}

void ZorvaGXHubManager::startChannel()
{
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
    send(GenericReply{classKey, UUID, retCode}.toJson());
}

bool ZorvaGXHubManager::closeSystem()
{
    qDebug() << "close system";
    if (m_server) {
        m_server->deleteLater();
        m_server = nullptr;
    }
    if (m_loginManager) {
        m_loginManager->deleteLater();
        m_loginManager = nullptr;
    }
    emit ZorvaGXHubManagerCloseSystem();
    return true;
}

void ZorvaGXHubManager::setAutostart(bool on)
{
    const QString executable = applicationFolder() + QLatin1Char('/') +
                               QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    AutostartScheduler::current().run(autostartSchtasksArguments(on, executable));
    writeAutostartMarker(on);
}

bool ZorvaGXHubManager::isAutostart() const
{
    return readAutostartMarker();
}

void ZorvaGXHubManager::rememberLaunchedApp(const QString &callbackUUID, const QString &appName)
{
    m_launchedApps.insert(callbackUUID, LaunchedApp{20, callbackUUID, appName});
}

QString ZorvaGXHubManager::frontEndPath()
{
    return applicationFolder() + QLatin1String("/Zorva Quellan Hub") + QLatin1String(".exe");
}

void ZorvaGXHubManager::WebSocketHasNewConnection()
{}

void ZorvaGXHubManager::WebSocketReceiveMessage(const QString &message)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        reply(0, QString(), 0);
        qDebug() << "JSON格式错误";
        return;
    }
    // An array at the top reads as an empty object, so its classKey is 0 and it is ignored.
    const QJsonObject request = document.object();
    const int classKey = request.value(QLatin1String("classKey")).toInt();
    const QString UUID = request.value(QLatin1String("UUID")).toString();
    if (classKey > 255) {
        reply(classKey, UUID, 0);
        return;
    }
    if (const Handler handler = handlerFor(classKey))
        (this->*handler)(request, UUID);
}

void ZorvaGXHubManager::ZorvaGXHubUpdateAppPercent(const QString &appName,
                                                   const QString &updateUUID, qint64 received,
                                                   qint64 total)
{
    if (!m_server)
        return;
    if (total <= 0) {
        qDebug() << "[download] no total size " << appName << total;
        return;
    }
    const int percent = int(received * 100 / total);
    int &lastPercent = m_lastPercent[updateUUID];
    if (lastPercent == percent)
        return;
    lastPercent = percent;
    qDebug() << "[download]" << appName << " " << percent << "%";
    send(ProgressMessage{18, appName, received, total, percent, updateUUID}.toJson());
}

void ZorvaGXHubManager::ZorvaGXHubUpdateAppFinsh(const QString &appName, const QString &updateUUID,
                                                 int resultCode)
{
    send(ResultMessage{19, appName, resultCode, updateUUID}.toJson());
}

void ZorvaGXHubManager::ZorvaGXHubUpdateAppError(const QString &appName, const QString &updateUUID,
                                                 int error)
{
    qDebug() << "[download] error " << error;
    send(ResultMessage{19, appName, error, updateUUID}.toJson());
}

void ZorvaGXHubManager::OnExternalProcessFinished(int exitcode, QProcess::ExitStatus)
{
    const auto *process = qobject_cast<const QProcess *>(sender());
    const auto entry = process
                           ? m_launchedApps.constFind(process->arguments().join(QLatin1Char(' ')))
                           : m_launchedApps.cend();
    if (entry == m_launchedApps.cend()) {
        qDebug() << "关闭程序出错 " << exitcode;
        return;
    }
    send(entry->toJson());
}

ZorvaGXHubManager::Handler ZorvaGXHubManager::handlerFor(int classKey)
{
    static const QHash<int, Handler> handlers = {
        {3, &ZorvaGXHubManager::restartForUpdate},
        {4, &ZorvaGXHubManager::switchAutostart},
        {21, &ZorvaGXHubManager::answerAutostartState},
        {23, &ZorvaGXHubManager::relayErrorNotice},
        {27, &ZorvaGXHubManager::answerLanguage},
        {254, &ZorvaGXHubManager::startFrontEnd},
        {255, &ZorvaGXHubManager::quit},
    };
    return handlers.value(classKey, nullptr);
}

void ZorvaGXHubManager::send(const QString &message)
{
    if (m_server)
        m_server->send(message);
}

void ZorvaGXHubManager::restartForUpdate(const QJsonObject &, const QString &UUID)
{
    // Answered first: once the system closes, nothing more can be sent.
    reply(3, UUID, 1);
    closeSystem();
    const QString path = applicationFolder() + QLatin1String("/Ostrel/Ostrel.exe");
    qDebug() << "启动:" << path;
    if (!QProcess::startDetached(path, {QStringLiteral("GryphixHubUpdate")}))
        qDebug() << "could not start " << path;
}

void ZorvaGXHubManager::switchAutostart(const QJsonObject &request, const QString &UUID)
{
    const bool isPowerBoot = request.value(QLatin1String("isPowerBoot")).toBool();
    qDebug() << "isPowerBoot" << isPowerBoot;
    if (isAutostart() != isPowerBoot)
        setAutostart(isPowerBoot);
    reply(4, UUID, 1);
}

void ZorvaGXHubManager::answerAutostartState(const QJsonObject &, const QString &UUID)
{
    send(AutostartReply{21, isAutostart(), UUID}.toJson());
}

void ZorvaGXHubManager::relayErrorNotice(const QJsonObject &request, const QString &)
{
    send(ErrorNotice{23, request.value(QLatin1String("errorCode")).toInt(),
                     request.value(QLatin1String("errorType")).toInt()}
             .toJson());
}

void ZorvaGXHubManager::answerLanguage(const QJsonObject &, const QString &UUID)
{
    send(LanguageReply{27, SystemLocale::isEnglish() ? 2 : 1, UUID}.toJson());
}

void ZorvaGXHubManager::startFrontEnd(const QJsonObject &, const QString &)
{
    startFile(frontEndPath());
}

void ZorvaGXHubManager::quit(const QJsonObject &, const QString &UUID)
{
    reply(255, UUID, 1);
    closeSystem();
}
