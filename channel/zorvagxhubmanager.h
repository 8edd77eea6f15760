#pragma once

#include "outboundmessages.h"
#include "zorvaversionmanager.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>

class ZorvaLoginManager;
class ZorvaWebSocketServer;

// Halvyn's central controller. Every text a client sends becomes one call of the handler of
// its kind ("classKey"); every reply and notice goes to all clients through the server.
class ZorvaGXHubManager : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ZorvaGXHubManager)

public:
    ZorvaGXHubManager();
    ~ZorvaGXHubManager() override;

    // Brings up the process-wide server and routes its messages here.
    void startChannel();
    // The generic reply {classKey, UUID, retCode}; dropped once the server is released.
    void reply(int classKey, const QString &UUID, int retCode);
    // Releases the server and asks the owner to close; nothing is sent afterwards.
    bool closeSystem();

    void setAutostart(bool on);
    bool isAutostart() const;

    // A launched app gets callbackUUID as its only argument; its end is reported under it.
    void rememberLaunchedApp(const QString &callbackUUID, const QString &appName);

    static QString frontEndPath();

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
    void OnExternalProcessFinished(int exitcode, QProcess::ExitStatus exitStatus);

private:
    using Handler = void (ZorvaGXHubManager::*)(const QJsonObject &request, const QString &UUID);
    static Handler handlerFor(int classKey);

    void send(const QString &message);

    void launchApp(const QJsonObject &request, const QString &UUID);
    // Starts the app with callbackUUID as its argument and, once it runs, remembers it under
    // that key; false when it did not start.
    bool startLaunchedApp(const QString &executable, const QString &callbackUUID,
                          const QString &appName);
    void restartForUpdate(const QJsonObject &request, const QString &UUID);
    void switchAutostart(const QJsonObject &request, const QString &UUID);
    void answerVersionList(const QJsonObject &request, const QString &UUID);
    void answerAutostartState(const QJsonObject &request, const QString &UUID);
    void relayErrorNotice(const QJsonObject &request, const QString &UUID);
    void uninstallApp(const QJsonObject &request, const QString &UUID);
    // Installs and updates report later through the relay slots, connected once at start.
    void updateApps(const QJsonObject &request, const QString &UUID);
    // Kinds 25 and 26 answer only on success.
    void duplicateArenox(const QJsonObject &request, const QString &UUID);
    void removeArenoxCopy(const QJsonObject &request, const QString &UUID);
    void answerLanguage(const QJsonObject &request, const QString &UUID);
    void startFrontEnd(const QJsonObject &request, const QString &UUID);
    void quit(const QJsonObject &request, const QString &UUID);
    // Account requests. All but 5 and 22 send their request to the account service and
    // answer once its outcome has come; other messages are handled meanwhile.
    void answerUserInfoToCallback(const QJsonObject &request, const QString &UUID);
    void logOut(const QJsonObject &request, const QString &UUID);
    void logOutAndLogIn(const QJsonObject &request, const QString &UUID);
    void answerCaptcha(const QJsonObject &request, const QString &UUID);
    void logIn(const QJsonObject &request, const QString &UUID);
    void registerAccount(const QJsonObject &request, const QString &UUID);
    void sendSmsCode(const QJsonObject &request, const QString &UUID);
    void checkSmsCode(const QJsonObject &request, const QString &UUID);
    void answerUserInfo(const QJsonObject &request, const QString &UUID);
    void sendUserInfo(int classKey, const QString &UUID);
    // Null, with a log line, once the system close has released the login manager.
    ZorvaLoginManager *loginManagerFor(int classKey) const;
    // Logs in with the request's "userName", "password" and "verifyCode"; done gets the
    // outcome code.
    void logInAs(ZorvaLoginManager &manager, const QJsonObject &request,
                 const std::function<void(int)> &done);

    ZorvaVersionManager m_versionManager;
    // Process-wide; its deletion is scheduled by closeSystem, never done here.
    ZorvaWebSocketServer *m_server = nullptr;
    // Keyed by callbackUUID; a later launch with the same key replaces the entry.
    QMap<QString, LaunchedApp> m_launchedApps;
    // Our child; cleared, not deleted, by the system close.
    ZorvaLoginManager *m_loginManager = nullptr;
    // Keyed by updateUUID: the last percentage sent, so that each whole percent goes out once.
    QMap<QString, int> m_lastPercent;
};
