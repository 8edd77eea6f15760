/*
 * Turns halvynctl's command line into an Invocation. QCommandLineParser reads the options, the
 * first positional argument names the command, and checkArguments matches the rest against a fixed
 * table of commands with their argument counts and usage lines, plus the checks some commands need
 * beyond a count. The first problem found becomes invocation.error and parsing stops there, but
 * --help returns before any check after the parse itself.
 */
#include "invocation.h"

#include <QCommandLineParser>
#include <QHash>
#include <QRegularExpression>

namespace {

// Counts of positional arguments after the command, and the usage line shown when the count is out
// of range.
struct CommandForm
{
    int minArguments;
    int maxArguments;
    const char *usage;
};

const QHash<QString, CommandForm> &commandForms()
{
    // Built once on first use; lookups are exact and case-sensitive, so "List" is an unknown
    // command. The usage lines name the options that matter to each command, but the parser
    // accepts every option with every command.
    static const QHash<QString, CommandForm> forms = {
        {"list", {0, 0, "list"}},
        {"install", {3, 3, "install NAME URL MD5 [--version V]"}},
        {"update", {3, 3, "update NAME URL MD5 [--version V]"}},
        {"launch", {1, 1, "launch NAME [--wait]"}},
        {"uninstall", {1, 1, "uninstall NAME"}},
        {"duplicate", {2, 2, "duplicate NAME SUFFIX"}},
        {"remove-duplicate", {1, 1, "remove-duplicate NAME"}},
        {"autostart", {1, 1, "autostart on|off|status"}},
        {"language", {0, 0, "language"}},
        {"login", {1, 1, "login USER [--password-stdin] [--captcha TEXT]"}},
        {"logout", {0, 0, "logout"}},
        {"whoami", {0, 0, "whoami"}},
        {"watch", {0, 0, "watch"}},
        {"console", {0, 0, "console [--app-folder DIR]"}},
        {"quit", {0, 0, "quit"}},
    };
    return forms;
}

bool isMd5Text(const QString &text)
{
    // Anchored at both ends: exactly 32 hexadecimal digits, so 31 digits or a "0x" prefix fail.
    static const QRegularExpression md5(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return md5.match(text).hasMatch();
}

// Returns an empty string when the invocation is valid. Checks run in order: known command,
// argument count, autostart word, MD5, copy suffix; e.g. "install APP URL" with two arguments
// gives "usage: halvynctl install NAME URL MD5 [--version V]".
QString checkArguments(const Invocation &invocation)
{
    const auto form = commandForms().constFind(invocation.command);
    if (form == commandForms().cend())
        return QStringLiteral("unknown command \"%1\"").arg(invocation.command);
    const int count = invocation.arguments.size();
    if (count < form->minArguments || count > form->maxArguments)
        return QStringLiteral("usage: halvynctl %1").arg(QLatin1String(form->usage));
    // Compared case-sensitively: "On" is rejected.
    if (invocation.command == QLatin1String("autostart") &&
        !QStringList{"on", "off", "status"}.contains(invocation.arguments.first()))
        return QStringLiteral("usage: halvynctl autostart on|off|status");
    const bool isInstall = invocation.command == QLatin1String("install") ||
                           invocation.command == QLatin1String("update");
    // at(2) exists here because the count check already required exactly three arguments.
    if (isInstall && !isMd5Text(invocation.arguments.at(2)))
        return QStringLiteral("MD5 must be 32 hexadecimal digits, not \"%1\"")
            .arg(invocation.arguments.at(2));
    // The copy is named NAME_SUFFIX, as helpText says, so the suffix may not add a further "_".
    if (invocation.command == QLatin1String("duplicate") &&
        invocation.arguments.at(1).contains(QLatin1Char('_')))
        return QStringLiteral("a copy's SUFFIX cannot contain \"_\"");
    return QString();
}

} // namespace

Invocation parseInvocation(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Descriptions stay empty because helpText supplies the usage text.
    const QCommandLineOption help({"h", "help"}, "");
    // With a default of "39847", value(port) always gives text to check, even when --port is
    // absent.
    const QCommandLineOption port("port", "", "PORT", "39847");
    const QCommandLineOption json("json", "");
    const QCommandLineOption version("version", "", "V");
    const QCommandLineOption wait("wait", "");
    const QCommandLineOption passwordStdin("password-stdin", "");
    const QCommandLineOption captcha("captcha", "", "TEXT");
    const QCommandLineOption timeout("timeout", "", "SECONDS");
    const QCommandLineOption appFolder("app-folder", "", "DIR");
    parser.addOptions(
        {help, port, json, version, wait, passwordStdin, captcha, timeout, appFolder});

    Invocation invocation;
    // parse, unlike process, returns the error as text instead of exiting, so unknown options and
    // missing option values end up in invocation.error.
    if (!parser.parse(arguments)) {
        invocation.error = parser.errorText();
        return invocation;
    }
    // Returning here means "halvynctl --help" needs no command and a bad --port goes unchecked.
    invocation.helpRequested = parser.isSet(help);
    if (invocation.helpRequested)
        return invocation;
    bool portOk = false;
    // toUInt rejects signs and non-digits; 0 and values above 65535 are refused as well, so 8080
    // passes and 70000 fails.
    const uint portNumber = parser.value(port).toUInt(&portOk);
    if (!portOk || portNumber == 0 || portNumber > 65535) {
        invocation.error = QStringLiteral("--port needs a number from 1 to 65535");
        return invocation;
    }
    invocation.port = quint16(portNumber);
    // Without --timeout, timeoutSeconds keeps Invocation's own initial value.
    if (parser.isSet(timeout)) {
        bool timeoutOk = false;
        invocation.timeoutSeconds = parser.value(timeout).toInt(&timeoutOk);
        // "--timeout 0", "-5" and "1.5" all fail here.
        if (!timeoutOk || invocation.timeoutSeconds <= 0) {
            invocation.error = QStringLiteral("--timeout needs a whole number of seconds above 0");
            return invocation;
        }
    }
    invocation.json = parser.isSet(json);
    invocation.appVersion = parser.value(version);
    invocation.wait = parser.isSet(wait);
    invocation.passwordFromStdin = parser.isSet(passwordStdin);
    invocation.captcha = parser.value(captcha);
    // Options without a default give an empty string when absent.
    invocation.appFolder = parser.value(appFolder);
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        invocation.error = QStringLiteral("no command given");
        return invocation;
    }
    // "halvynctl install APP URL MD5" gives command "install" and three arguments; options may
    // stand anywhere among them.
    invocation.command = positional.takeFirst();
    invocation.arguments = positional;
    // Empty when every check passed, so callers test error for emptiness.
    invocation.error = checkArguments(invocation);
    return invocation;
}

QString helpText()
{
    // Written by hand to match commandForms and the options above: a new command or option needs
    // its line here as well.
    return QStringLiteral(R"(Usage: halvynctl [options] COMMAND [ARGUMENTS]

Drives a running Halvyn over its WebSocket on 127.0.0.1.

Commands:
  list                            the installed apps, as a table
  install NAME URL MD5            download, check and unpack the app's zip package, showing
                                  progress (--version V: the version to record)
  update NAME URL MD5             the same for an app that is installed already
  launch NAME                     start an installed app (--wait: until it closes)
  uninstall NAME                  remove an installed app
  duplicate NAME SUFFIX           make the side-by-side copy NAME_SUFFIX of an app
  remove-duplicate NAME           remove such a copy (NAME is the copy's whole name)
  autostart on|off|status         start Halvyn at log-on, or not, or show which
  language                        the system language as Halvyn sees it
  login USER                      sign in; the password is read without echo
                                  (--password-stdin: from the first line of standard input;
                                  --captcha TEXT: the captcha text, where the service asks)
  logout                          sign out
  whoami                          the signed-in account
  watch                           print every message Halvyn sends, as it arrives
  console                         print the whole address of the web console, the page
                                  console/index.html of this checkout, with the token from
                                  the "console-token" file of Halvyn's application folder:
                                  --app-folder DIR, or the folder of the one running Halvyn
                                  of this user (found through /proc). The token can change
                                  when Halvyn restarts: ask again then. Needs no connection
  quit                            end Halvyn

Options:
  --port PORT       Halvyn's port on 127.0.0.1 (default 39847)
  --json            machine-readable output: one JSON object per line
  --app-folder DIR  console: the application folder of the Halvyn to open the console for
  --timeout SECONDS how long to wait for an answer (default 10; install and update: the
                    longest spell without progress, default 60)
  -h, --help        this text

Exit status: 0 done; 1 Halvyn answered that it failed; 2 bad arguments; 3 Halvyn is not
running, refused the connection or closed it; 4 no answer in time.
)");
}
