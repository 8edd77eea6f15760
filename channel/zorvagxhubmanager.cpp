#include "zorvagxhubmanager.h"

#include "applicationfolder.h"
#include "autostartscheduler.h"
#include "autostarttask.h"
#include "directoryutils.h"
#include "pathrules.h"
#include "processutils.h"
#include "systemlocale.h"
#include "zorvaloginmanager.h"
#include "zorvawebsocketserver.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {
constexpr int launchStartTimeoutMs = 30000;
const QLatin1String arenoxName("GryphixArenox");

// "GryphixArenox" and one suffix, split at "_".
bool isArenoxCopyName(const QString &appName)
{
    const QStringList parts = appName.split(QLatin1Char('_'));
    return parts.size() == 2 && parts.first() == arenoxName;
}

// The executable that a launch of appName runs: a side-by-side copy of Arenox keeps the
// Arenox executable in its own folder. Empty for a copy name of any other form.
QString launchExecutable(const QString &appName, const QString &installPath)
{
    QString baseName = appName;
    if (appName.contains(QLatin1String("_Duplicate"))) {
        if (!isArenoxCopyName(appName))
            return QString();
        baseName = arenoxName;
    }
    return installPath + QLatin1Char('/') + baseName + QLatin1String(".exe");
}

// Stored install folders come from a file that anyone can edit; one that is the application
// folder itself, or lies outside it, would take Halvyn's own files or the user's with it.
bool removeInstallFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo folder(path);
    if (!folder.exists() && !folder.isSymLink())
        return true;
    if (!isStrictlyInside(path, applicationFolder())) {
        qDebug() << "refuse to remove folder outside the application folder " << path;
        return false;
    }
    if (!removeDirectory(path)) {
        qDebug() << "could not remove folder " << path;
        return false;
    }
    return true;
}
} // namespace

ZorvaGXHubManager::ZorvaGXHubManager() : m_loginManager(new ZorvaLoginManager(this))
{
    // Connected once: every update request would otherwise add another copy of each report.
    connect(&m_versionManager, &ZorvaVersionManager::ZorvaVersionManagerUpdatePercent, this,
            &ZorvaGXHubManager::ZorvaGXHubUpdateAppPercent);
    connect(&m_versionManager, &ZorvaVersionManager::ZorvaVersionManagerUpdateFinish, this,
            &ZorvaGXHubManager::ZorvaGXHubUpdateAppFinsh);
    connect(&m_versionManager, &ZorvaVersionManager::ZorvaVersionManagerUpdateError, this,
            &ZorvaGXHubManager::ZorvaGXHubUpdateAppError);
}

ZorvaGXHubManager::~ZorvaGXHubManager() = default;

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
        // At once rather than with the deletion: a process forked meanwhile (the restart tool
        // when its start fails) would otherwise hold the port, and a Halvyn started after an
        // update could not listen.
        m_server->stopListen();
        m_server->deleteLater();
        m_server = nullptr;
    }
    // Requests already sent still finish, and a log-in still keeps its user; the manager
    // goes with us, and with it every callback that has not run by then.
    m_loginManager = nullptr;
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
        {1, &ZorvaGXHubManager::updateApps},
        {2, &ZorvaGXHubManager::launchApp},
        {3, &ZorvaGXHubManager::restartForUpdate},
        {4, &ZorvaGXHubManager::switchAutostart},
        {5, &ZorvaGXHubManager::answerUserInfoToCallback},
        {6, &ZorvaGXHubManager::logOut},
        {7, &ZorvaGXHubManager::logOutAndLogIn},
        {8, &ZorvaGXHubManager::answerCaptcha},
        {9, &ZorvaGXHubManager::logIn},
        {10, &ZorvaGXHubManager::registerAccount},
        {11, &ZorvaGXHubManager::sendSmsCode},
        {12, &ZorvaGXHubManager::checkSmsCode},
        {17, &ZorvaGXHubManager::answerVersionList},
        {21, &ZorvaGXHubManager::answerAutostartState},
        {22, &ZorvaGXHubManager::answerUserInfo},
        {23, &ZorvaGXHubManager::relayErrorNotice},
        {24, &ZorvaGXHubManager::uninstallApp},
        {25, &ZorvaGXHubManager::duplicateArenox},
        {26, &ZorvaGXHubManager::removeArenoxCopy},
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

void ZorvaGXHubManager::launchApp(const QJsonObject &request, const QString &UUID)
{
    const QString appName = request.value(QLatin1String("appName")).toString();
    const QString installPath = m_versionManager.installPath(appName);
    qDebug() << "installPath" << installPath;
    if (installPath.isEmpty()) {
        reply(2, UUID, 0);
        return;
    }
    const QString executable = launchExecutable(appName, installPath);
    if (executable.isEmpty()) {
        qDebug() << "not a copy of GryphixArenox " << appName;
        reply(2, UUID, 0);
        return;
    }
    const QString callbackUUID = request.value(QLatin1String("callbackUUID")).toString();
    reply(2, UUID, startLaunchedApp(executable, callbackUUID, appName) ? 1 : 0);
}

bool ZorvaGXHubManager::startLaunchedApp(const QString &executable, const QString &callbackUUID,
                                         const QString &appName)
{
    // No parent: deleting the object of a running process would end the app, which may
    // outlive Halvyn. Once the app has ended and its end has been reported, it deletes itself.
    auto *process = new QProcess;
    process->setProgram(executable);
    // The whole argument text is the key under which the app's end is looked up.
    if (!callbackUUID.isEmpty())
        process->setArguments({callbackUUID});
    // Nobody reads the app's output: kept, it would grow without bound, and a pipe to us
    // would break the app once Halvyn has ended.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &ZorvaGXHubManager::OnExternalProcessFinished);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
            &QObject::deleteLater);
    process->start();
    if (!process->waitForStarted(launchStartTimeoutMs)) {
        qDebug() << "could not start app " << executable << process->errorString();
        process->deleteLater();
        return false;
    }
    // Only an app that runs replaces an earlier one under the same key: a failed start never
    // ends, and the app that does end must still be reported.
    rememberLaunchedApp(callbackUUID, appName);
    return true;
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

void ZorvaGXHubManager::answerVersionList(const QJsonObject &, const QString &UUID)
{
    send(m_versionManager.versionListReply(17, UUID));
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

void ZorvaGXHubManager::uninstallApp(const QJsonObject &request, const QString &UUID)
{
    const QString appName = request.value(QLatin1String("appName")).toString();
    const QString path = m_versionManager.installPath(appName);
    if (path.isEmpty()) {
        reply(24, UUID, 1);
        return;
    }
    // The copies go with the app they were made from; whether they could be removed does not
    // change the answer about the app itself.
    if (appName == arenoxName) {
        removeInstallFolder(m_versionManager.installPath(appName + QLatin1String("_Duplicate1")));
        removeInstallFolder(m_versionManager.installPath(appName + QLatin1String("_Duplicate2")));
    }
    reply(24, UUID, removeInstallFolder(path) ? 1 : 0);
}

void ZorvaGXHubManager::updateApps(const QJsonObject &request, const QString &UUID)
{
    reply(1, UUID, 1);
    if (UUID.isEmpty()) {
        qDebug() << "Json 解析出错";
        return;
    }
    QVector<UpdateItem> items;
    for (const QJsonValue &value : request.value(QLatin1String("updateList")).toArray()) {
        if (!value.isObject())
            continue;
        const QJsonObject item = value.toObject();
        items.append(UpdateItem{item.value(QLatin1String("appName")).toString(),
                                item.value(QLatin1String("appVersion")).toString(),
                                item.value(QLatin1String("appFileMD5")).toString(),
                                item.value(QLatin1String("appURL")).toString(),
                                item.value(QLatin1String("callbackUUID")).toString()});
    }
    m_versionManager.updateApps(items);
}

void ZorvaGXHubManager::duplicateArenox(const QJsonObject &request, const QString &)
{
    const QString appName = request.value(QLatin1String("appName")).toString();
    qDebug() << "appname  " << appName;
    if (isArenoxCopyName(appName) && !m_versionManager.installPath(arenoxName).isEmpty() &&
        m_versionManager.duplicateApp(appName))
        reply(25, request.value(QLatin1String("callbackUUID")).toString(), 1);
}

void ZorvaGXHubManager::removeArenoxCopy(const QJsonObject &request, const QString &)
{
    const QString appName = request.value(QLatin1String("appName")).toString();
    qDebug() << "appname  " << appName;
    if (isArenoxCopyName(appName) && m_versionManager.removeDuplicate(appName))
        reply(26, request.value(QLatin1String("callbackUUID")).toString(), 1);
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

namespace {

// What the front end is told: the network error when there was one, else the service's code.
int outcomeCode(const ResponseResult &outcome)
{
    if (outcome.networkError != 0)
        return outcome.networkError;
    return ZorvaLoginManager::parseResponse(QString::fromUtf8(outcome.body), 0).code;
}

QString stringMember(const QJsonObject &request, const char *name)
{
    return request.value(QLatin1String(name)).toString();
}

} // namespace

ZorvaLoginManager *ZorvaGXHubManager::loginManagerFor(int classKey) const
{
    if (!m_loginManager)
        qDebug() << "account request after system close " << classKey;
    return m_loginManager;
}

void ZorvaGXHubManager::logInAs(ZorvaLoginManager &manager, const QJsonObject &request,
                                const std::function<void(int)> &done)
{
    manager.login(stringMember(request, "userName"), stringMember(request, "password"),
                  stringMember(request, "verifyCode"), this,
                  [done](const ResponseResult &outcome) { done(outcomeCode(outcome)); });
}

void ZorvaGXHubManager::answerUserInfoToCallback(const QJsonObject &request, const QString &)
{
    sendUserInfo(5, stringMember(request, "callbackUUID"));
}

void ZorvaGXHubManager::answerUserInfo(const QJsonObject &, const QString &UUID)
{
    sendUserInfo(22, UUID);
}

void ZorvaGXHubManager::sendUserInfo(int classKey, const QString &UUID)
{
    ZorvaLoginManager *manager = loginManagerFor(classKey);
    if (!manager || !m_server)
        return;
    const AccountUserInfo user = manager->getUserInfo();
    send(UserInfoMessage{22, UUID, user.nick_name, user.active, user.email, user.register_phone,
                         user.user_id, user.area_code, user.inner_email}
             .toJson());
}

void ZorvaGXHubManager::logOut(const QJsonObject &, const QString &UUID)
{
    ZorvaLoginManager *manager = loginManagerFor(6);
    if (!manager)
        return;
    manager->logout(this, [this, manager, UUID](int result) {
        if (result == 1)
            manager->removeLoginFile();
        reply(6, UUID, result);
    });
}

void ZorvaGXHubManager::logOutAndLogIn(const QJsonObject &request, const QString &UUID)
{
    ZorvaLoginManager *manager = loginManagerFor(7);
    if (!manager)
        return;
    manager->logout(this, [this, manager, request, UUID](int logoutResult) {
        if (logoutResult != 1) {
            reply(7, stringMember(request, "callbackUUID"), logoutResult);
            return;
        }
        // The stored login belongs to the session that has just ended; left behind, it would
        // sign that user in again after a restart, with a token the service no longer knows.
        manager->removeLoginFile();
        // No new request once the system has closed during the log-out.
        if (!loginManagerFor(7))
            return;
        logInAs(*manager, request, [this, UUID](int result) { reply(7, UUID, result); });
    });
}

void ZorvaGXHubManager::answerCaptcha(const QJsonObject &request, const QString &UUID)
{
    ZorvaLoginManager *manager = loginManagerFor(8);
    if (!manager)
        return;
    const int verifyType = request.value(QLatin1String("verifyType")).toInt();
    // A type the manager refuses gives empty bytes, and so an empty "verifyCode".
    manager->getCaptchaImage(verifyType, this, [this, verifyType, UUID](const QByteArray &image) {
        send(CaptchaMessage{8, QString::fromLatin1(image.toBase64()), verifyType, UUID}.toJson());
    });
}

void ZorvaGXHubManager::logIn(const QJsonObject &request, const QString &UUID)
{
    ZorvaLoginManager *manager = loginManagerFor(9);
    if (!manager)
        return;
    logInAs(*manager, request, [this, manager, UUID](int result) {
        // Kept before the client hears of it, so that a client told "signed in" that
        // restarts Halvyn at once still finds the user.
        if (result == 0)
            manager->saveLoginFile();
        reply(9, UUID, result);
    });
}

void ZorvaGXHubManager::registerAccount(const QJsonObject &request, const QString &UUID)
{
    ZorvaLoginManager *manager = loginManagerFor(10);
    if (!manager)
        return;
    const QString userName = stringMember(request, "userName");
    const QString password = stringMember(request, "password");
    const QString verifyCode = stringMember(request, "verifyCode");
    const int registerType = request.value(QLatin1String("registerType")).toInt();
    const ResultCallback answer = [this, registerType, UUID](const ResponseResult &outcome) {
        const int retCode =
            outcome.networkError != 0
                ? 404
                : ZorvaLoginManager::parseResponse(QString::fromUtf8(outcome.body), 1).code;
        send(RegisterReply{10, retCode, registerType, UUID}.toJson());
    };
    if (registerType == 0)
        manager->registerByEmail(userName, password, verifyCode, this, answer);
    else
        manager->registerByPhone(userName, password, verifyCode, this, answer);
}

void ZorvaGXHubManager::sendSmsCode(const QJsonObject &request, const QString &UUID)
{
    ZorvaLoginManager *manager = loginManagerFor(11);
    if (!manager)
        return;
    manager->sendSmsCode(
        stringMember(request, "phoneNumber"), this,
        [this, UUID](const ResponseResult &outcome) { reply(11, UUID, outcomeCode(outcome)); });
}

void ZorvaGXHubManager::checkSmsCode(const QJsonObject &request, const QString &UUID)
{
    ZorvaLoginManager *manager = loginManagerFor(12);
    if (!manager)
        return;
    manager->checkSmsCode(
        stringMember(request, "phoneNumber"), stringMember(request, "verifyCode"), this,
        [this, UUID](const ResponseResult &outcome) { reply(12, UUID, outcomeCode(outcome)); });
}
