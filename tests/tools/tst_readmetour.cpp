// Runs the commands of the README's "Try it" section as written, against the built Halvyn
// in an application folder of its own, so that the tour cannot drift from the programs.

#include "halvynprocess.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Started by the test itself, as it would build into the source folder.
const QString startCommand = QStringLiteral("scripts/halvyn.sh run");

// Returns the trimmed lines indented by four spaces from the Try it section up to the next
// level-two heading, or to the end of the file when none follows; an unreadable README or a
// missing section gives an empty list.
QStringList tourCommands()
{
    QFile readme(QStringLiteral(HALVYN_README));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    const int start = text.indexOf(QLatin1String("\n## Try it\n"));
    if (start < 0)
        return {};
    const int end = text.indexOf(QLatin1String("\n## "), start + 1);
    QStringList commands;
    for (const QString &line : text.mid(start, end - start).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("    ")) && !line.trimmed().isEmpty())
            commands.append(line.trimmed());
    }
    return commands;
}

// Commands that run until stopped: the package server and the watcher.
bool runsUntilStopped(const QString &command)
{
    // A trailing & marks a command sent to the background, and halvynctl watch never ends on its
    // own.
    return command.endsWith(QLatin1String(" &")) || command.endsWith(QLatin1String(" watch"));
}

} // namespace

class tst_ReadmeTour : public QObject
{
    Q_OBJECT

private slots:
    void tourCoversEveryStep();
    void startScriptShowsTheTour();
    void tourRunsAsWritten();
};

void tst_ReadmeTour::tourCoversEveryStep()
{
    const QString commands = tourCommands().join(QLatin1Char('\n'));
    // The tour must tell how to start Halvyn, or the run below would send every command to
    // nothing.
    QVERIFY2(commands.contains(startCommand), qPrintable(commands));
    for (const char *step :
         {"halvynctl list", "halvynctl install HalvynSample", "halvynctl watch",
          "halvynctl launch HalvynSample", "halvynctl uninstall HalvynSample", "serve.js"})
        QVERIFY2(commands.contains(QLatin1String(step)), step);
}

void tst_ReadmeTour::startScriptShowsTheTour()
{
    QFile script(QStringLiteral(HALVYN_START_SCRIPT));
    QVERIFY(script.open(QIODevice::ReadOnly));
    const QStringList tour = tourCommands();
    int shown = 0;
    // Only indented lines under build/ or node build/ count as the tour the script prints; each
    // must appear word for word in the README's tour.
    for (QString line : QString::fromUtf8(script.readAll()).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("    build/")) &&
            !line.startsWith(QLatin1String("    node build/")))
            continue;
        // The script prints through a here-document, in which "$(" is written "\$(".
        line = line.trimmed().replace(QLatin1String("\\$("), QLatin1String("$("));
        QVERIFY2(tour.contains(line), qPrintable(line));
        ++shown;
    }
    // At least five such lines, so the script cannot drop the tour unnoticed.
    QVERIFY(shown >= 5);
}

void tst_ReadmeTour::tourRunsAsWritten()
{
    const QStringList commands = tourCommands();
    QVERIFY(!commands.isEmpty());
    // The commands name paths under build/, the build folder of a checkout.
    QTemporaryDir checkout;
    // A link named build in a temporary folder makes the tour's build/ paths resolve as in a
    // checkout.
    QVERIFY(QFile::link(QStringLiteral(HALVYN_BUILD_DIR), checkout.filePath("build")));

    HalvynProcess halvyn;
    std::vector<std::unique_ptr<QProcess>> background;
    QByteArray foregroundOutput;
    for (const QString &command : commands) {
        // The start command is not run through bash; Halvyn is started here without a display,
        // once the port is free.
        if (command == startCommand) {
            QTRY_VERIFY_WITH_TIMEOUT(!HalvynProcess::isPortOpen(), 120000);
            halvyn.setWithoutDisplay(true);
            QVERIFY2(halvyn.start(), qPrintable(halvyn.errorString()));
            QTRY_VERIFY_WITH_TIMEOUT(HalvynProcess::isPortOpen(), 10000);
            continue;
        }
        QString shellCommand = command;
        if (runsUntilStopped(command)) {
            // The & is dropped and exec turns bash into the command itself, so terminate() later
            // stops the command and not only a shell.
            shellCommand.remove(QRegularExpression(QStringLiteral("\\s*&$")));
            auto process = std::make_unique<QProcess>();
            process->setWorkingDirectory(checkout.path());
            process->start(QStringLiteral("bash"),
                           {QStringLiteral("-c"), QStringLiteral("exec ") + shellCommand});
            // Ready once it says so on its first line.
            QTRY_VERIFY2_WITH_TIMEOUT(process->canReadLine(), qPrintable(command), 10000);
            background.push_back(std::move(process));
            continue;
        }
        QProcess process;
        process.setWorkingDirectory(checkout.path());
        process.start(QStringLiteral("bash"), {QStringLiteral("-c"), shellCommand});
        QVERIFY2(process.waitForFinished(60000), qPrintable(command));
        const QByteArray output = process.readAllStandardOutput();
        // A failing command puts its own output and errors in the log.
        QVERIFY2(process.exitCode() == 0,
                 qPrintable(command + QLatin1Char('\n') + output + process.readAllStandardError()));
        // Output of every foreground command is gathered and checked after the loop.
        foregroundOutput += output;
    }
    QVERIFY2(foregroundOutput.contains("HalvynSample 1.0 is installed"), foregroundOutput);
    QVERIFY(foregroundOutput.contains("HalvynSample has closed"));
    QVERIFY(foregroundOutput.contains("HalvynSample is uninstalled"));

    QByteArray watched;
    for (const auto &process : background) {
        // The watcher is read until a kind 24 message shows before it is stopped.
        if (process->arguments().last().endsWith(QLatin1String(" watch")))
            QTRY_VERIFY((watched += process->readAllStandardOutput()).contains("kind 24"));
        process->terminate();
        process->waitForFinished(10000);
    }
    // The watcher must have seen the download's progress, its result and the app closing.
    QVERIFY2(watched.contains("progress (kind 18)"), watched);
    QVERIFY(watched.contains("update result (kind 19)"));
    QVERIFY(watched.contains("app closed (kind 20)"));
}

QTEST_GUILESS_MAIN(tst_ReadmeTour)
#include "tst_readmetour.moc"
