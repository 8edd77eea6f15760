/*
 * Serves seven request kinds through a static table that maps each kind to a member handler. Each
 * handler receives the parsed request and its UUID and answers through the HubChannel it holds by
 * reference. Some answer with reply() and a retCode of 1, and others build a full record and pass
 * its JSON to send(). restartForUpdate and quit call closeSystem only after their reply.
 */
#include "systemhandlers.h"

#include "applicationfolder.h"
#include "autostarttask.h"
#include "messagekinds.h"
#include "outboundmessages.h"
#include "processutils.h"
#include "systemlocale.h"

#include <QDebug>
#include <QProcess>

SystemHandlers::SystemHandlers(HubChannel &hub) : m_hub(hub)
{}

const QVector<RequestAction<SystemHandlers>> &SystemHandlers::actions()
{
    // A function-local static, so the table is built once, on the first call, and shared by every
    // instance.
    static const QVector<RequestAction<SystemHandlers>> table = {
        {MessageKind::RestartForUpdate, &SystemHandlers::restartForUpdate},
        {MessageKind::SwitchAutostart, &SystemHandlers::switchAutostart},
        {MessageKind::AutostartState, &SystemHandlers::answerAutostartState},
        {MessageKind::ErrorNotice, &SystemHandlers::relayErrorNotice},
        {MessageKind::Language, &SystemHandlers::answerLanguage},
        {MessageKind::StartFrontEnd, &SystemHandlers::startFrontEnd},
        {MessageKind::Quit, &SystemHandlers::quit},
    };
    return table;
}

QString SystemHandlers::frontEndPath()
{
    // The front end's path is the application folder followed by its executable's file name.
    return applicationFolder() + QLatin1String("/Zorva Quellan Hub") + QLatin1String(".exe");
}

void SystemHandlers::restartForUpdate(const QJsonObject &, const QString &UUID)
{
    // Answered first: once the system closes, nothing more can be sent.
    m_hub.reply(MessageKind::RestartForUpdate, UUID, 1);
    m_hub.closeSystem();
    // The updater is started detached with the single argument GryphixHubUpdate. A failure is only
    // logged, because the reply of 1 has already gone out.
    const QString path = applicationFolder() + QLatin1String("/Ostrel/Ostrel.exe");
    qDebug() << "启动:" << path;
    if (!QProcess::startDetached(path, {QStringLiteral("GryphixHubUpdate")}))
        qDebug() << "could not start " << path;
}

void SystemHandlers::switchAutostart(const QJsonObject &request, const QString &UUID)
{
    const bool isPowerBoot = request.value(QLatin1String("isPowerBoot")).toBool();
    qDebug() << "isPowerBoot" << isPowerBoot;
    // setAutostart is called only when the requested state differs from the current one. The reply
    // is 1 in both cases.
    if (isAutostart() != isPowerBoot)
        setAutostart(isPowerBoot);
    m_hub.reply(MessageKind::SwitchAutostart, UUID, 1);
}

void SystemHandlers::answerAutostartState(const QJsonObject &, const QString &UUID)
{
    // The state is read afresh from isAutostart() for each request.
    m_hub.send(AutostartReply{MessageKind::AutostartState, isAutostart(), UUID}.toJson());
}

void SystemHandlers::relayErrorNotice(const QJsonObject &request, const QString &)
{
    // The UUID is not used. The notice carries just the two codes, each 0 when absent, and goes
    // out through send() instead of reply().
    m_hub.send(ErrorNotice{MessageKind::ErrorNotice,
                           request.value(QLatin1String("errorCode")).toInt(),
                           request.value(QLatin1String("errorType")).toInt()}
                   .toJson());
}

void SystemHandlers::answerLanguage(const QJsonObject &, const QString &UUID)
{
    // languageCode is 2 when the system locale is English and 1 otherwise.
    m_hub.send(
        LanguageReply{MessageKind::Language, SystemLocale::isEnglish() ? 2 : 1, UUID}.toJson());
}

void SystemHandlers::startFrontEnd(const QJsonObject &, const QString &)
{
    // This kind gets no reply of any sort.
    startFile(frontEndPath());
}

void SystemHandlers::quit(const QJsonObject &, const QString &UUID)
{
    // The reply goes first, as in restartForUpdate, before the system closes.
    m_hub.reply(MessageKind::Quit, UUID, 1);
    m_hub.closeSystem();
}
