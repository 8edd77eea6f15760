#pragma once

#include "ctlcommand.h"
#include "invocation.h"
#include "progressrenderer.h"

#include <QTimer>

// install and update: sends one app's package to Halvyn, shows its progress and ends with
// the result; only "installed" ends with status 0.
class InstallCommand : public CtlCommand
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallCommand)

public:
    InstallCommand(HalvynConnection &connection, const CtlOutput &output,
                   const Invocation &invocation);

    void start() override;
    void handleMessage(const QJsonObject &message) override;

private:
    void sendUpdate();
    void checkInstalled(const QJsonObject &versionList);
    void onProgress(const QJsonObject &message);
    void onResult(int result);
    void reportResult(int result);

    bool m_isUpdate;
    QString m_appName;
    QString m_url;
    QString m_md5;
    QString m_appVersion;
    int m_quietLimitMs;
    QString m_listId;
    QString m_callbackId;
    bool m_sawProgress = false;
    int m_pendingResult = -1;
    ProgressRenderer m_renderer;
    // The longest spell without a word about the download.
    QTimer m_quietTimer;
    // Without a size, results of 3 come while the package still arrives; the last one counts.
    QTimer m_settleTimer;
};
