#pragma once

#include "outboundmessages.h"

#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>

// Starts the apps the front end launches and reports each one's end under its callbackUUID.
class AppLauncher : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AppLauncher)

public:
    AppLauncher() = default;

    // Starts the app with callbackUUID as its argument and, once it runs, remembers it under
    // that key; false when it did not start.
    bool launch(const QString &executable, const QString &callbackUUID, const QString &appName);
    // A launched app gets callbackUUID as its only argument; its end is reported under it.
    void rememberLaunchedApp(const QString &callbackUUID, const QString &appName);
    // The keys remembered: each stays until the last app launched under it has ended.
    int rememberedCount() const;

signals:
    void launchedAppEnded(const LaunchedApp &app);

public slots:
    void OnExternalProcessFinished(int exitcode, QProcess::ExitStatus exitStatus);

private:
    struct Launched
    {
        LaunchedApp app;
        int running = 0; // apps launched under the key that have not ended
    };
    // Keyed by callbackUUID; a later launch with the same key replaces the app reported.
    QMap<QString, Launched> m_launchedApps;
};
