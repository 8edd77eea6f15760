/*
 * Builds, for each command that sends a request and waits for answers, a list of Exchange values.
 * Each holds the JSON to send (empty to send nothing), a kind number and an id, a timeout, the
 * text and status for when nothing arrives, and a handler that reports through output and returns
 * a status. exchangesOf picks the list by command name, and simpleCommandExchanges then fills in
 * the timeout of every exchange that sends something. Handlers capture output by reference, and
 * each handler that returns -1 instead of a status is followed by another exchange in the same
 * list.
 */
#include "simplecommands.h"

#include "accountcommands.h"
#include "ctlcommand.h"
#include "outboundmessagereader.h"
#include "requestmessages.h"
#include "resultwords.h"

#include <QJsonArray>

namespace {

// Ten seconds, for exchanges that send a request when --timeout gives no positive value.
constexpr int defaultTimeoutMs = 10000;

QString versionTable(const QVector<VersionListEntry> &entries)
{
    if (entries.isEmpty())
        return QStringLiteral("No apps are installed.");
    // The widths start at the lengths of the NAME and VERSION headings, so the columns are never
    // narrower than their headings, and each column gets two spaces of gap.
    int nameWidth = 4;
    int versionWidth = 7;
    for (const VersionListEntry &entry : entries) {
        nameWidth = qMax(nameWidth, entry.appName.size());
        versionWidth = qMax(versionWidth, entry.appVersion.size());
    }
    QStringList lines{QStringLiteral("NAME").leftJustified(nameWidth + 2) +
                      QStringLiteral("VERSION").leftJustified(versionWidth + 2) +
                      QStringLiteral("STATUS")};
    for (const VersionListEntry &entry : entries) {
        lines.append(entry.appName.leftJustified(nameWidth + 2) +
                     entry.appVersion.leftJustified(versionWidth + 2) +
                     (entry.status == 1 ? QStringLiteral("installed")
                                        : QStringLiteral("executable missing")));
    }
    return lines.join(QLatin1Char('\n'));
}

Exchange listApps(const CtlOutput &output)
{
    const QString id = CtlCommand::newId();
    // The same id goes into the request and the exchange. The 0 is the timeout that
    // simpleCommandExchanges replaces, and an unanswered list request ends with TimedOut.
    return {PlainRequest{17, id}.toJson(),
            17,
            id,
            0,
            {},
            TimedOut,
            [&output](const QJsonObject &reply) {
                // The JSON report carries the same entries as the table, field by field.
                const QVector<VersionListEntry> entries = readVersionList(reply);
                QJsonArray apps;
                for (const VersionListEntry &entry : entries) {
                    apps.append(QJsonObject{{"appName", entry.appName},
                                            {"appVersion", entry.appVersion},
                                            {"status", entry.status}});
                }
                output.report(versionTable(entries), {{"apps", apps}});
                return int(Done);
            }};
}

QVector<Exchange> launchApp(const QString &appName, bool wait, const CtlOutput &output)
{
    const QString id = CtlCommand::newId();
    // callbackId goes out with the launch request and keys the second, kind-20 exchange that
    // --wait adds.
    const QString callbackId = CtlCommand::newId();
    QVector<Exchange> exchanges{
        {LaunchAppRequest{2, id, appName, callbackId}.toJson(),
         2,
         id,
         0,
         {},
         TimedOut,
         [&output, appName, wait](const QJsonObject &reply) {
             const bool running = readGenericReply(reply).retCode == 1;
             const int status = output.outcome(
                 running,
                 running ? appName + QStringLiteral(" is running")
                         : QStringLiteral("could not launch %1: it is not installed or could "
                                          "not be started")
                               .arg(appName),
                 {{"appName", appName}, {"running", running}});
             // Returns -1 only for a launch that succeeded with --wait given, which is the case
             // where the closing exchange was appended; otherwise it returns outcome's status.
             return running && wait ? -1 : status;
         }}};
    if (wait) {
        exchanges.append(
            {QString(), 20, callbackId, 0, {}, TimedOut, [&output, appName](const QJsonObject &) {
                 output.report(appName + QStringLiteral(" has closed"),
                               {{"appName", appName}, {"closed", true}});
                 return int(Done);
             }});
    }
    return exchanges;
}

Exchange uninstallApp(const QString &appName, const CtlOutput &output)
{
    const QString id = CtlCommand::newId();
    return {AppNameRequest{24, id, appName}.toJson(),
            24,
            id,
            0,
            {},
            TimedOut,
            [&output, appName](const QJsonObject &reply) {
                // retCode 1 is the only success.
                const bool gone = readGenericReply(reply).retCode == 1;
                return output.outcome(
                    gone,
                    gone ? appName + QStringLiteral(" is uninstalled")
                         : QStringLiteral("could not uninstall %1: its folder could "
                                          "not be deleted, or lies outside Halvyn's "
                                          "folder")
                               .arg(appName),
                    {{"appName", appName}, {"uninstalled", gone}});
            }};
}

// Halvyn answers these only on success, so silence is the failure.
Exchange copyRequest(int classKey, const QString &copyName, const QString &doneText,
                     const QString &silenceText, const CtlOutput &output)
{
    const QString callbackId = CtlCommand::newId();
    // Keyed by the callback id rather than a request id, and given the caller's silence text and
    // Failed, so an unanswered copy request ends as a failure rather than a timeout.
    return {AppCopyRequest{classKey, copyName, callbackId}.toJson(),
            classKey,
            callbackId,
            0,
            silenceText,
            Failed,
            [&output, copyName, doneText](const QJsonObject &) {
                output.report(doneText, {{"appName", copyName}, {"done", true}});
                return int(Done);
            }};
}

Exchange autostartState(const CtlOutput &output, int expected)
{
    const QString id = CtlCommand::newId();
    return {PlainRequest{21, id}.toJson(),
            21,
            id,
            0,
            {},
            TimedOut,
            [&output, expected](const QJsonObject &reply) {
                const bool on = readAutostartReply(reply).isPowerBoot;
                // An expected value of -1 accepts either state, while 0 or 1 must match the state
                // read, so a switch that did not take effect is reported as a failure.
                const bool ok = expected < 0 || on == bool(expected);
                const QString state = on ? QStringLiteral("Halvyn starts at log-on")
                                         : QStringLiteral("Halvyn does not start at log-on");
                return output.outcome(
                    ok, ok ? state : QStringLiteral("the setting did not take effect: ") + state,
                    {{"isPowerBoot", on}});
            }};
}

QVector<Exchange> autostart(const QString &choice, const CtlOutput &output)
{
    // status only reads the setting. Any choice other than status and on switches it off.
    if (choice == QLatin1String("status"))
        return {autostartState(output, -1)};
    const bool on = choice == QLatin1String("on");
    const QString id = CtlCommand::newId();
    return {{AutostartSwitchRequest{4, id, on}.toJson(),
             4,
             id,
             0,
             {},
             TimedOut,
             [](const QJsonObject &) {
                 // The switch's reply is ignored; the state read that follows decides the outcome.
                 return -1;
             }},
            autostartState(output, on ? 1 : 0)};
}

Exchange language(const CtlOutput &output)
{
    const QString id = CtlCommand::newId();
    return {PlainRequest{27, id}.toJson(),
            27,
            id,
            0,
            {},
            TimedOut,
            [&output](const QJsonObject &reply) {
                const int code = readLanguageReply(reply).languageCode;
                // Code 2 is the only one reported as English.
                output.report(code == 2 ? QStringLiteral("English") : QStringLiteral("not English"),
                              {{"languageCode", code}, {"english", code == 2}});
                return int(Done);
            }};
}

Exchange quitHalvyn(const CtlOutput &output)
{
    const QString id = CtlCommand::newId();
    return {
        PlainRequest{255, id}.toJson(), 255, id, 0, {}, TimedOut, [&output](const QJsonObject &) {
            output.report(QStringLiteral("Halvyn has quit"), {{"quit", true}});
            return int(Done);
        }};
}

QVector<Exchange> exchangesOf(const Invocation &invocation, const CtlOutput &output,
                              const QString &password)
{
    const QString &command = invocation.command;
    const QStringList &arguments = invocation.arguments;
    if (command == QLatin1String("list"))
        return {listApps(output)};
    if (command == QLatin1String("launch"))
        return launchApp(arguments.first(), invocation.wait, output);
    if (command == QLatin1String("uninstall"))
        return {uninstallApp(arguments.first(), output)};
    if (command == QLatin1String("duplicate")) {
        // The copy's name joins the app name and the second argument with an underscore: editor
        // and 2 give editor_2.
        const QString copyName = arguments.at(0) + QLatin1Char('_') + arguments.at(1);
        return {copyRequest(25, copyName, QStringLiteral("made the copy ") + copyName,
                            QStringLiteral("Halvyn made no copy %1; it answers only when the "
                                           "copy is made (is %2 installed, and is there no "
                                           "such copy yet?)")
                                .arg(copyName, arguments.at(0)),
                            output)};
    }
    if (command == QLatin1String("remove-duplicate")) {
        return {copyRequest(26, arguments.first(),
                            QStringLiteral("removed the copy ") + arguments.first(),
                            QStringLiteral("Halvyn removed no copy %1; it answers only when the "
                                           "copy is removed (is it a recorded copy?)")
                                .arg(arguments.first()),
                            output)};
    }
    if (command == QLatin1String("autostart"))
        return autostart(arguments.first(), output);
    if (command == QLatin1String("language"))
        return {language(output)};
    if (command == QLatin1String("login"))
        return logIn(arguments.first(), password, invocation.captcha, output);
    if (command == QLatin1String("logout"))
        return {logOut(output)};
    if (command == QLatin1String("whoami"))
        return {whoAmI(output)};
    if (command == QLatin1String("quit"))
        return {quitHalvyn(output)};
    // An unknown command gets no exchanges.
    return {};
}

} // namespace

QVector<Exchange> simpleCommandExchanges(const Invocation &invocation, const CtlOutput &output,
                                         const QString &password)
{
    QVector<Exchange> exchanges = exchangesOf(invocation, output, password);
    const int timeoutMs =
        invocation.timeoutSeconds > 0 ? invocation.timeoutSeconds * 1000 : defaultTimeoutMs;
    // Waiting for a launched app to close has no end but the app's.
    for (Exchange &exchange : exchanges) {
        if (!exchange.request.isEmpty())
            exchange.timeoutMs = timeoutMs;
    }
    return exchanges;
}
