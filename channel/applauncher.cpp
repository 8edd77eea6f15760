#include "applauncher.h"

#include "messagekinds.h"

#include <QDebug>

namespace {
constexpr int launchStartTimeoutMs = 30000;
} // namespace

bool AppLauncher::launch(const QString &executable, const QString &callbackUUID,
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
            &AppLauncher::OnExternalProcessFinished);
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

void AppLauncher::rememberLaunchedApp(const QString &callbackUUID, const QString &appName)
{
    const int running = m_launchedApps.value(callbackUUID).running;
    m_launchedApps.insert(
        callbackUUID,
        Launched{LaunchedApp{MessageKind::AppClosed, callbackUUID, appName}, running + 1});
}

int AppLauncher::rememberedCount() const
{
    return m_launchedApps.size();
}

void AppLauncher::OnExternalProcessFinished(int exitcode, QProcess::ExitStatus)
{
    const auto *process = qobject_cast<const QProcess *>(sender());
    const auto entry = process ? m_launchedApps.find(process->arguments().join(QLatin1Char(' ')))
                               : m_launchedApps.end();
    if (entry == m_launchedApps.end()) {
        qDebug() << "关闭程序出错 " << exitcode;
        return;
    }
    const LaunchedApp app = entry->app;
    // Kept while another app launched under the same key still runs: its end is told too.
    if (--entry->running <= 0)
        m_launchedApps.erase(entry);
    emit launchedAppEnded(app);
}
