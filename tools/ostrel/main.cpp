/*
 * Prepares and starts one run of the restart tool. It routes all Qt messages to a log file in the
 * application folder, then accepts exactly one argument, the update command. It hands the
 * application folder to a SelfUpdateRun and returns that run's result as the exit code. Unknown
 * arguments return 2 before anything is touched.
 */
#include "logfilesink.h"
#include "selfupdaterun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>

namespace {

// The tool's own file beside Halvyn's, in the same line format.
LogFileSink *toolLog = nullptr;

void writeToolLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The handler is only installed after the file opened, so toolLog is set whenever this runs.
    toolLog->write(type, context, message);
}

void installToolLog(const QString &appFolder)
{
    const QString name =
        QStringLiteral("Ostrel-") + LogFileSink::fileNameFor(QDateTime::currentDateTime());
    toolLog = new LogFileSink(appFolder + QStringLiteral("/GXHub_Logs"), name);
    // If the file cannot be opened, the default handler stays, so messages still reach the
    // standard output.
    if (!toolLog->isOpen()) {
        qWarning() << "could not open log file " << toolLog->filePath() << toolLog->errorString();
        return;
    }
    qInstallMessageHandler(writeToolLog);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // The tool lies in its own folder inside the application folder.
    const QString appFolder = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/..");
    installToolLog(appFolder);
    const QStringList arguments = application.arguments().mid(1);
    qDebug() << "Ostrel started " << appFolder << arguments;
    // The arguments must match exactly, so any extra, missing or different argument is refused.
    if (arguments != QStringList{QStringLiteral("GryphixHubUpdate")}) {
        qDebug() << "unknown arguments; nothing changed";
        return 2;
    }
    SelfUpdateRun run(appFolder);
    return run.exec();
}
