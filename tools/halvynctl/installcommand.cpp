/*
 * Carries out install and update for one app. update first sends a kind 17 request and goes on
 * only if the app appears in the version list that answers it; then a single update request
 * carries the package with m_callbackId, and messages with that id of kind 18 (progress) or 19
 * (result) drive the output. A quiet timer, restarted by each progress or result, fails the
 * command after too long without word; a settle timer holds back a result of 3 that arrives before
 * any progress, so that a later result can replace it. reportResult alone ends a run with status
 * 0.
 */
#include "installcommand.h"

#include "halvynconnection.h"
#include "outboundmessagereader.h"
#include "requestmessages.h"
#include "resultwords.h"

#include <unistd.h>

namespace {

constexpr int defaultQuietLimitMs = 60000;
constexpr int settleMs = 3000;
constexpr int unpackFailed = 3;

} // namespace

InstallCommand::InstallCommand(HalvynConnection &connection, const CtlOutput &output,
                               const Invocation &invocation)
    : CtlCommand(connection, output), m_isUpdate(invocation.command == QLatin1String("update")),
      m_appName(invocation.arguments.at(0)), m_url(invocation.arguments.at(1)),
      m_md5(invocation.arguments.at(2).toLower()), m_appVersion(invocation.appVersion),
      m_quietLimitMs(invocation.timeoutSeconds > 0 ? invocation.timeoutSeconds * 1000
                                                   : defaultQuietLimitMs),
      m_callbackId(newId()), m_renderer(stdout, !output.isJson() && isatty(STDOUT_FILENO))
{
    m_quietTimer.setSingleShot(true);
    connect(&m_quietTimer, &QTimer::timeout, this, [this] {
        // The progress display is ended before the error line is written.
        m_renderer.end();
        fail(TimedOut, QStringLiteral("no word from Halvyn about %1 for %2 s: the package "
                                      "server may have stalled; Halvyn goes on waiting for it")
                           .arg(m_appName)
                           .arg(m_quietLimitMs / 1000));
    });
    m_settleTimer.setSingleShot(true);
    connect(&m_settleTimer, &QTimer::timeout, this, [this] { reportResult(m_pendingResult); });
}

void InstallCommand::start()
{
    m_quietTimer.start(m_quietLimitMs);
    if (!m_isUpdate) {
        sendUpdate();
        return;
    }
    m_listId = newId();
    m_connection.send(PlainRequest{17, m_listId}.toJson());
}

void InstallCommand::handleMessage(const QJsonObject &message)
{
    const GenericReply envelope = readGenericReply(message);
    // m_listId is set only for update and cleared on the first list, so a repeated list or a list
    // for another request is ignored.
    if (envelope.classKey == 17 && envelope.UUID == m_listId && !m_listId.isEmpty()) {
        checkInstalled(message);
        return;
    }
    if (envelope.UUID != m_callbackId)
        return;
    if (envelope.classKey == 18)
        onProgress(message);
    else if (envelope.classKey == 19)
        onResult(readResultMessage(message).result);
}

void InstallCommand::sendUpdate()
{
    const UpdateListItem item{m_appName, m_appVersion, m_md5, m_url, m_callbackId};
    m_connection.send(UpdateAppsRequest{1, newId(), {item}}.toJson());
}

void InstallCommand::checkInstalled(const QJsonObject &versionList)
{
    m_listId.clear();
    for (const VersionListEntry &entry : readVersionList(versionList)) {
        if (entry.appName == m_appName) {
            sendUpdate();
            return;
        }
    }
    fail(Failed,
         QStringLiteral("%1 is not installed; install it with: halvynctl install").arg(m_appName));
}

void InstallCommand::onProgress(const QJsonObject &message)
{
    m_quietTimer.start(m_quietLimitMs);
    m_sawProgress = true;
    const ProgressMessage progress = readProgressMessage(message);
    if (m_output.isJson()) {
        m_output.json({{"appName", m_appName},
                       {"percent", progress.percent},
                       {"offset", double(progress.offset)},
                       {"totalSize", double(progress.totalSize)}});
        return;
    }
    m_renderer.show(m_appName, progress.offset, progress.totalSize, progress.percent);
}

void InstallCommand::onResult(int result)
{
    m_quietTimer.start(m_quietLimitMs);
    // A 3 before any progress is held: the "receiving" line prints only for the first one, and
    // each further 3 restarts the 3 s settle timer, so the last one is reported once three seconds
    // pass quietly. Any other result, or a 3 after progress, is reported at once.
    if (result == unpackFailed && !m_sawProgress) {
        if (m_pendingResult < 0 && !m_output.isJson())
            m_output.text(m_appName + QStringLiteral(": receiving (the server gives no size)"));
        m_pendingResult = result;
        m_settleTimer.start(settleMs);
        return;
    }
    reportResult(result);
}

void InstallCommand::reportResult(int result)
{
    m_quietTimer.stop();
    m_settleTimer.stop();
    m_renderer.end();
    // Only result 1 counts as installed.
    const bool installed = result == 1;
    const QString words = updateResultText(result);
    const QJsonObject object{{"appName", m_appName},
                             {"appVersion", m_appVersion},
                             {"result", result},
                             {"resultText", words},
                             {"installed", installed}};
    if (installed) {
        // With --version 2.1 the line reads "NAME 2.1 is installed"; without it, "NAME is
        // installed".
        const QString version =
            m_appVersion.isEmpty() ? QString() : QLatin1Char(' ') + m_appVersion;
        m_output.report(m_appName + version + QStringLiteral(" is installed"), object);
        finish(Done);
        return;
    }
    if (m_output.isJson())
        m_output.json(object);
    // For example, result 3 ends Failed with "NAME", updateResultText(3) and "(result 3)".
    fail(Failed, QStringLiteral("%1 %2 (result %3)").arg(m_appName, words).arg(result));
}
