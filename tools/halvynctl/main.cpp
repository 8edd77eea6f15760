// halvynctl: drives a running Halvyn from the command line.

#include "consoleaddress.h"
#include "ctlcommand.h"
#include "ctloutput.h"
#include "exchangecommand.h"
#include "halvynconnection.h"
#include "installcommand.h"
#include "invocation.h"
#include "passwordreader.h"
#include "simplecommands.h"
#include "watchcommand.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

// Used for connecting only when --timeout gives no positive number of seconds; it is ten seconds
// in milliseconds.
constexpr int defaultConnectTimeoutMs = 10000;

// install and update share one command class and watch has its own. Any other command name becomes
// an ExchangeCommand over the list that simpleCommandExchanges builds, and that list is empty for
// a name it does not know.
std::unique_ptr<CtlCommand> makeCommand(const Invocation &invocation, HalvynConnection &connection,
                                        const CtlOutput &output, const QString &password)
{
    const QString &command = invocation.command;
    if (command == QLatin1String("install") || command == QLatin1String("update"))
        return std::make_unique<InstallCommand>(connection, output, invocation);
    if (command == QLatin1String("watch"))
        return std::make_unique<WatchCommand>(connection, output);
    return std::make_unique<ExchangeCommand>(connection, output,
                                             simpleCommandExchanges(invocation, output, password));
}

// Needs no connection: the address comes from the page's path and Halvyn's token file.
int printConsoleAddress(const Invocation &invocation, const CtlOutput &output)
{
    QString appFolder = invocation.appFolder;
    // Without --app-folder, a folder is taken only when exactly one running Halvyn is found. None,
    // or say two, end with BadArguments, and in the second case the message lists both folders.
    if (appFolder.isEmpty()) {
        const QStringList folders = runningHalvynFolders();
        if (folders.size() != 1) {
            output.error(folders.isEmpty()
                             ? QStringLiteral("no running Halvyn of this user was found; give "
                                              "its folder with --app-folder DIR")
                             : QStringLiteral("several Halvyns run (in %1); choose one with "
                                              "--app-folder DIR")
                                   .arg(folders.join(QStringLiteral(", "))));
            return BadArguments;
        }
        appFolder = folders.first();
    }
    const ConsoleAddress console =
        consoleAddress(QStringLiteral(HALVYN_CONSOLE_PAGE), appFolder, invocation.port);
    // A note is printed as an error but does not stop the report, and the exit status is still
    // Done.
    if (!console.note.isEmpty())
        output.error(console.note);
    output.report(console.address,
                  {{"address", console.address}, {"tokenFile", console.tokenFile}});
    return Done;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const Invocation invocation = parseInvocation(QCoreApplication::arguments());
    const CtlOutput output(invocation.json);
    // Help is checked before the parse error, so --help prints the help text even when the rest of
    // the command line is malformed.
    if (invocation.helpRequested) {
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        return Done;
    }
    if (!invocation.error.isEmpty()) {
        output.error(invocation.error + QStringLiteral(" (see halvynctl --help)"));
        return BadArguments;
    }
    // console is handled here, before any password is read or connection made.
    if (invocation.command == QLatin1String("console"))
        return printConsoleAddress(invocation, output);
    QString password;
    // The password is read before connecting so that it can be handed to the exchanges the command
    // is built from.
    if (invocation.command == QLatin1String("login")) {
        QString error;
        const QString prompt =
            QStringLiteral("Password for %1: ").arg(invocation.arguments.first());
        if (!readPassword(invocation.passwordFromStdin, prompt, &password, &error)) {
            output.error(error);
            return BadArguments;
        }
    }

    HalvynConnection connection(invocation.port);
    const std::unique_ptr<CtlCommand> command =
        makeCommand(invocation, connection, output, password);
    // The connections are made before open is called, so the command sees opened however soon it
    // is emitted.
    QObject::connect(&connection, &HalvynConnection::opened, command.get(), &CtlCommand::start);
    QObject::connect(&connection, &HalvynConnection::messageReceived, command.get(),
                     &CtlCommand::handleMessage);
    // A connection failure ends the event loop with the status it carries. A finished command
    // instead closes the connection first and exits with the command's own status.
    QObject::connect(&connection, &HalvynConnection::failed,
                     [&output](ExitStatus status, const QString &reason) {
                         output.error(reason);
                         QCoreApplication::exit(status);
                     });
    QObject::connect(command.get(), &CtlCommand::finished, [&connection](int status) {
        connection.close();
        QCoreApplication::exit(status);
    });
    connection.open(invocation.timeoutSeconds > 0 ? invocation.timeoutSeconds * 1000
                                                  : defaultConnectTimeoutMs);
    // Returns whatever status either handler passed to QCoreApplication::exit.
    return application.exec();
}
