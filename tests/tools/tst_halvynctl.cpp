// Every halvynctl command against the real Halvyn: what it prints, what --json prints and
// the exit status, for success and for each way a command fails.

#include "accountservice.h"
#include "ctlrun.h"
#include "faulthttpserver.h"
#include "halvynprocess.h"
#include "packagefixture.h"

#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Content of the program put in every served package: a shell script that exits 0 at once, so
// launch --wait sees the app close right away.
const QByteArray shortApp = "#!/bin/sh\nexit 0\n";
// Other programs on the machine may hold the fixed port for a while.
constexpr int portWaitMs = 120000;
// Starting a program takes a while on a busy machine.
constexpr int watchWaitMs = 30000;

} // namespace

// Slots that need Halvyn call startHalvyn() themselves, and cleanup() drops Halvyn and the package
// server after each slot, so every slot that starts one gets a fresh Halvyn and server.
class tst_Halvynctl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void help();
    void badArguments_data();
    void badArguments();
    void notRunning_data();
    void notRunning();
    void listEmpty();
    void installListLaunchUninstall();
    void installJson();
    void md5Mismatch();
    void stalledServer();
    void updateNeedsInstalledApp();
    void launchUnknownApp();
    void copies();
    void autostart();
    void language();
    void account();
    void loginWithoutTerminal();
    void watch();
    void quit();
    void consoleAddress();

private:
    // Waits for the fixed port to be free, starts Halvyn with its autostart entry redirected into
    // m_packages, waits until it listens, then starts the package server; every later runCtl
    // without --port talks to this Halvyn.
    void startHalvyn();
    // Serves a package holding "<appName>.exe"; gives its address and MD5 digest.
    void servePackage(const QString &appName, QString *url, QString *md5);
    // Serves the package and installs it as version 1.0; a failed QCOMPARE returns only from this
    // helper, so the calling slot is marked failed but goes on running.
    void install(const QString &appName);

    std::unique_ptr<HalvynProcess> m_halvyn;
    std::unique_ptr<FaultHttpServer> m_server;
    // Lives for the whole run, not one slot: it holds every package zip and, through
    // XDG_CONFIG_HOME, the autostart entry, so files from earlier slots stay in it.
    QTemporaryDir m_packages;
};

void tst_Halvynctl::initTestCase()
{
    // Every package and the autostart entry are written under this folder, so a failed folder
    // makes every later slot meaningless.
    QVERIFY(m_packages.isValid());
}

void tst_Halvynctl::cleanup()
{
    m_halvyn.reset();
    m_server.reset();
}

void tst_Halvynctl::startHalvyn()
{
    // The Halvyn of an earlier slot, or another program, may still hold the port for a while after
    // it was stopped.
    QTRY_VERIFY_WITH_TIMEOUT(!HalvynProcess::isPortOpen(), portWaitMs);
    m_halvyn = std::make_unique<HalvynProcess>();
    // The autostart entry goes into the test's folder, never the user's.
    qputenv("XDG_CONFIG_HOME", m_packages.path().toUtf8());
    QVERIFY2(m_halvyn->start(), qPrintable(m_halvyn->errorString()));
    // start() returning is not enough: until Halvyn listens, every command would end with exit 3
    // as if it were not running.
    QTRY_VERIFY_WITH_TIMEOUT(HalvynProcess::isPortOpen(), 10000);
    m_server = std::make_unique<FaultHttpServer>();
    // The server listens on a port of its own; servePackage() and stalledServer() build their URLs
    // from it.
    QVERIFY(m_server->listen());
}

void tst_Halvynctl::servePackage(const QString &appName, QString *url, QString *md5)
{
    // For appName Orvik the zip is Orvik.zip in m_packages, served below at /Orvik.zip.
    const QString path = m_packages.filePath(appName + QStringLiteral(".zip"));
    QVector<PackageEntry> entries{{appName + QStringLiteral(".exe"), shortApp}};
    // Arenox installations carry an identity file, which each copy gets afresh.
    if (appName.contains(QLatin1String("Arenox")))
        entries.append({QStringLiteral("username-config"), "0"});
    // A failed write returns from this helper before url and md5 are set, so the caller's install
    // then fails as well.
    QVERIFY(writePackage(path, entries));
    *md5 = md5Hex(path);
    *url = m_server->url(QLatin1Char('/') + appName + QStringLiteral(".zip"));
    m_server->serveFile(QLatin1Char('/') + appName + QStringLiteral(".zip"), path);
}

void tst_Halvynctl::install(const QString &appName)
{
    QString url;
    QString md5;
    servePackage(appName, &url, &md5);
    const CtlRun run = runCtl({"install", appName, url, md5, "--version", "1.0"});
    QCOMPARE(run.exitCode, 0);
}

void tst_Halvynctl::help()
{
    // Checks only that each command and global option is named somewhere in the help text; the
    // wording around them is free.
    const CtlRun run = runCtl({"--help"});
    QCOMPARE(run.exitCode, 0);
    for (const char *command :
         {"list", "install", "update", "launch", "uninstall", "duplicate", "remove-duplicate",
          "autostart", "language", "login", "logout", "whoami", "watch", "quit", "console",
          "--app-folder", "--json", "--port"})
        QVERIFY2(run.out.contains(QLatin1String(command)), command);
}

void tst_Halvynctl::badArguments_data()
{
    // Each row gives the arguments and a piece of the expected error; the message need only be
    // contained, so some rows match just an option name.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"frob"} << "unknown command \"frob\"";
    QTest::newRow("install short")
        << QStringList{"install", "A", "http://x/"} << "usage: halvynctl install NAME URL MD5";
    QTest::newRow("md5 not hex") << QStringList{"install", "A", "http://x/", "xyz"}
                                 << "MD5 must be 32 hexadecimal digits";
    QTest::newRow("autostart maybe")
        << QStringList{"autostart", "maybe"} << "usage: halvynctl autostart on|off|status";
    // An underscore is refused in a suffix, since a copy is named NAME_SUFFIX, as the copies test
    // shows.
    QTest::newRow("suffix with _") << QStringList{"duplicate", "A", "B_C"} << "SUFFIX";
    // Port 0 is refused as a usage error before any connection is tried.
    QTest::newRow("port zero") << QStringList{"--port", "0", "list"} << "--port";
    QTest::newRow("unknown option") << QStringList{"list", "--bogus"} << "bogus";
    QTest::newRow("list with extra") << QStringList{"list", "x"} << "usage: halvynctl list";
}

void tst_Halvynctl::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const CtlRun run = runCtl(arguments);
    // Exit 2 marks a usage error, apart from 1 for a refused command, 3 when Halvyn is not reached
    // and 4 for a stall.
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.startsWith("halvynctl: ") && run.err.contains(message), qPrintable(run.err));
    // The whole error is exactly one line.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
}

void tst_Halvynctl::notRunning_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("list") << QStringList{"list"};
    QTest::newRow("list --json") << QStringList{"list", "--json"};
    // The package URL names port 1 as well, but the command fails on the Halvyn port before any
    // download, as exit 3 below shows.
    QTest::newRow("install") << QStringList{"install", "A", "http://127.0.0.1:1/a.zip",
                                            "0123456789abcdef0123456789abcdef"};
    QTest::newRow("watch") << QStringList{"watch"};
    QTest::newRow("logout --json") << QStringList{"logout", "--json"};
}

void tst_Halvynctl::notRunning()
{
    QFETCH(QStringList, arguments);
    // A port that was free a moment ago, so that no Halvyn of another test answers.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    const CtlRun run = runCtl(arguments + QStringList{"--port", port});
    QCOMPARE(run.exitCode, 3);
    // watch may announce itself before it finds that nothing listens; every other row must print
    // nothing to standard output.
    QVERIFY(run.out.isEmpty() || run.out.startsWith("watching"));
    QCOMPARE(run.err,
             "halvynctl: Halvyn is not running: nothing listens on 127.0.0.1:" + port + "\n");
}

void tst_Halvynctl::listEmpty()
{
    startHalvyn();
    // Both forms of an empty list: the JSON form is still an object, with an empty apps array.
    CtlRun run = runCtl({"list"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "No apps are installed.\n");
    run = runCtl({"list", "--json"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "{\"apps\":[]}\n");
}

void tst_Halvynctl::installListLaunchUninstall()
{
    startHalvyn();
    QString url;
    QString md5;
    servePackage("Quellsketch", &url, &md5);
    // The digest goes in upper case, so halvynctl must accept either case; 0.9 becomes the version
    // shown by list.
    CtlRun run = runCtl({"install", "Quellsketch", url, md5.toUpper(), "--version", "0.9"});
    QCOMPARE(run.exitCode, 0);
    // Not a terminal: plain progress lines, then the result.
    QVERIFY2(run.out.contains(QRegularExpression("^Quellsketch: 100% \\(\\d+ of \\d+ bytes\\)$",
                                                 QRegularExpression::MultilineOption)),
             qPrintable(run.out));
    QVERIFY(run.out.endsWith("Quellsketch 0.9 is installed\n"));
    QVERIFY(run.err.isEmpty());

    run = runCtl({"list"});
    QCOMPARE(run.exitCode, 0);
    // Here NAME is padded to 13 characters, two past Quellsketch's 11, and VERSION to 9, two past
    // its own 7.
    QCOMPARE(run.out, "NAME         VERSION  STATUS\nQuellsketch  0.9      installed\n");
    run = runCtl({"list", "--json"});
    // Status 1 is what the text form shows as installed.
    QCOMPARE(run.out, "{\"apps\":[{\"appName\":\"Quellsketch\",\"appVersion\":\"0.9\","
                      "\"status\":1}]}\n");

    // --wait keeps halvynctl until the app closes, which shortApp does at once, so both lines
    // arrive.
    run = runCtl({"launch", "Quellsketch", "--wait"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "Quellsketch is running\nQuellsketch has closed\n");
    // Without --wait the JSON result comes as soon as the app runs.
    run = runCtl({"launch", "Quellsketch", "--json"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "{\"appName\":\"Quellsketch\",\"running\":true}\n");

    run = runCtl({"uninstall", "Quellsketch"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "Quellsketch is uninstalled\n");
    // Uninstall removes the app's folder under Halvyn's application folder.
    QVERIFY(!QFileInfo::exists(m_halvyn->appFolder() + "/Quellsketch"));
    // A second uninstall of the gone app still reports uninstalled true.
    run = runCtl({"uninstall", "Quellsketch", "--json"});
    QCOMPARE(run.out, "{\"appName\":\"Quellsketch\",\"uninstalled\":true}\n");
}

void tst_Halvynctl::installJson()
{
    startHalvyn();
    QString url;
    QString md5;
    servePackage("Orvik", &url, &md5);
    // With --json each message is one object per line: progress objects carrying percent, then the
    // result object.
    const CtlRun run = runCtl({"install", "Orvik", url, md5, "--json"});
    QCOMPARE(run.exitCode, 0);
    const QList<QJsonObject> lines = run.jsonLines();
    // At least one progress line and the result.
    QVERIFY(lines.size() >= 2);
    // The line before the result is the last progress report, which must reach 100.
    QCOMPARE(lines.at(lines.size() - 2).value("percent").toInt(), 100);
    // Result 1 means installed, matching updateResultText(1) in the parts test.
    QCOMPARE(lines.last().value("result").toInt(), 1);
    QCOMPARE(lines.last().value("installed").toBool(), true);
    QCOMPARE(lines.last().value("resultText").toString(), "installed");
}

void tst_Halvynctl::md5Mismatch()
{
    startHalvyn();
    QString url;
    QString md5;
    servePackage("Orvik", &url, &md5);
    // A well-formed digest that differs from the served zip's.
    const QString wrong = QStringLiteral("0123456789abcdef0123456789abcdef");
    CtlRun run = runCtl({"install", "Orvik", url, wrong});
    // Halvyn refuses the package, giving exit 1; the message carries the raw result 3.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, "halvynctl: Orvik not installed: the package's MD5 digest does not match, "
                      "or the package could not be unpacked (result 3)\n");
    run = runCtl({"install", "Orvik", url, wrong, "--json"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.jsonLines().last().value("result").toInt(), 3);
    QCOMPARE(run.jsonLines().last().value("installed").toBool(), false);
    // A failed install leaves nothing listed.
    QCOMPARE(runCtl({"list"}).out, "No apps are installed.\n");
}

void tst_Halvynctl::stalledServer()
{
    startHalvyn();
    // A 65536-byte body framed by Content-Length and paced to stall at byte 32768, so Halvyn stops
    // reporting progress midway.
    m_server->serve("/stall.zip", noise(65536), FaultHttpServer::Framing::ContentLength,
                    FaultHttpServer::Pacing::StallAt, 32768);
    QElapsedTimer clock;
    clock.start();
    const CtlRun run = runCtl({"install", "Orvik", m_server->url("/stall.zip"),
                               "0123456789abcdef0123456789abcdef", "--timeout", "2"});
    // Exit 4: halvynctl gave up after --timeout seconds without a message about the app.
    QCOMPARE(run.exitCode, 4);
    QVERIFY2(run.err.contains("no word from Halvyn about Orvik for 2 s: the package server may "
                              "have stalled"),
             qPrintable(run.err));
    // The 2-second timeout must end the run well inside 20 s; runCtl alone would wait up to 60 s.
    QVERIFY(clock.elapsed() < 20000);
    // Lets go of the held connection, so the stalled download does not outlive the slot.
    m_server->closeAllConnections();
}

void tst_Halvynctl::updateNeedsInstalledApp()
{
    startHalvyn();
    // Update is for installed apps only; the port 1 in the URL is never tried.
    const CtlRun run = runCtl(
        {"update", "Orvik", "http://127.0.0.1:1/Orvik.zip", "0123456789abcdef0123456789abcdef"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, "halvynctl: Orvik is not installed; install it with: halvynctl install\n");
    // Nothing at all reached the package server.
    QCOMPARE(m_server->requestCount(), 0);
}

void tst_Halvynctl::launchUnknownApp()
{
    startHalvyn();
    CtlRun run = runCtl({"launch", "Nowhere"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, "halvynctl: could not launch Nowhere: it is not installed or could not "
                      "be started\n");
    run = runCtl({"launch", "Nowhere", "--json"});
    QCOMPARE(run.exitCode, 1);
    // With --json a failed launch still prints its object, with running false, beside exit 1.
    QCOMPARE(run.out, "{\"appName\":\"Nowhere\",\"running\":false}\n");
}

void tst_Halvynctl::copies()
{
    startHalvyn();
    // Before the app is installed, Halvyn makes no copy and halvynctl gives up after the 2-second
    // --timeout.
    CtlRun run = runCtl({"duplicate", "GryphixArenox", "Duplicate1", "--timeout", "2"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith("halvynctl: Halvyn made no copy GryphixArenox_Duplicate1;"),
             qPrintable(run.err));
    // This package also carries the identity file, since the name contains Arenox; see
    // servePackage().
    install("GryphixArenox");
    run = runCtl({"duplicate", "GryphixArenox", "Duplicate1"});
    QCOMPARE(run.exitCode, 0);
    // A copy is named NAME_SUFFIX.
    QCOMPARE(run.out, "made the copy GryphixArenox_Duplicate1\n");
    QVERIFY(runCtl({"list"}).out.contains("GryphixArenox_Duplicate1"));
    run = runCtl({"remove-duplicate", "GryphixArenox_Duplicate1", "--json"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "{\"appName\":\"GryphixArenox_Duplicate1\",\"done\":true}\n");
    // Removing a copy that is already gone fails like copying an absent app.
    run = runCtl({"remove-duplicate", "GryphixArenox_Duplicate1", "--timeout", "2"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.startsWith("halvynctl: Halvyn removed no copy GryphixArenox_Duplicate1;"));
}

void tst_Halvynctl::autostart()
{
    startHalvyn();
    // The entry lives under m_packages, so the status is off at first and turning it on writes
    // only there.
    CtlRun run = runCtl({"autostart", "status"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "Halvyn does not start at log-on\n");
    run = runCtl({"autostart", "on"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "Halvyn starts at log-on\n");
    // isPowerBoot is the JSON name for the same setting.
    QCOMPARE(runCtl({"autostart", "status", "--json"}).out, "{\"isPowerBoot\":true}\n");
    run = runCtl({"autostart", "off", "--json"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "{\"isPowerBoot\":false}\n");
}

void tst_Halvynctl::language()
{
    startHalvyn();
    const CtlRun run = runCtl({"language"});
    QCOMPARE(run.exitCode, 0);
    // The machine's language decides which line comes; the test only asks the text and JSON forms
    // to agree.
    QVERIFY(run.out == "English\n" || run.out == "not English\n");
    const QJsonObject json = runCtl({"language", "--json"}).jsonLines().value(0);
    QCOMPARE(json.value("english").toBool(), run.out == "English\n");
    // languageCode 2 goes with English and 1 with any other language.
    QCOMPARE(json.value("languageCode").toInt(), run.out == "English\n" ? 2 : 1);
}

void tst_Halvynctl::account()
{
    // A local account service with one user; Halvyn is pointed at it through
    // HALVYN_ACCOUNT_API_BASE while it starts.
    AccountService service;
    QVERIFY(service.start());
    service.addUser("ada@example.com", "right horse", {{"nick_name", "Ada"}});
    qputenv("HALVYN_ACCOUNT_API_BASE", service.baseUrl().toUtf8());
    startHalvyn();
    // Halvyn took its environment when it started, so the variable is removed again to keep it
    // from later slots.
    qunsetenv("HALVYN_ACCOUNT_API_BASE");

    QCOMPARE(runCtl({"whoami"}).out, "nobody is signed in\n");
    // The password arrives on standard input, ended by a newline.
    CtlRun run = runCtl({"login", "ada@example.com", "--password-stdin"}, "wrong\n");
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith("halvynctl: could not sign in as ada@example.com: the account "
                                "service refused"),
             qPrintable(run.err));
    run = runCtl({"login", "ada@example.com", "--password-stdin", "--json"}, "wrong\n");
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.jsonLines().value(0).value("signedIn").toBool(), false);
    // retCode carries the service's code, nonzero on refusal.
    QVERIFY(run.jsonLines().value(0).value("retCode").toInt() != 0);

    run = runCtl({"login", "ada@example.com", "--password-stdin"}, "right horse\n");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "signed in as ada@example.com\n");
    run = runCtl({"whoami", "--json"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.jsonLines().value(0).value("signedIn").toBool(), true);
    QCOMPARE(run.jsonLines().value(0).value("email").toString(), "ada@example.com");
    QVERIFY(runCtl({"whoami"}).out.contains("ada@example.com"));

    run = runCtl({"logout"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "signed out\n");
    // With nobody signed in, logout reports retCode 2 yet still exits 0.
    run = runCtl({"logout", "--json"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "{\"result\":\"nobody was signed in\",\"retCode\":2}\n");
}

void tst_Halvynctl::loginWithoutTerminal()
{
    // runCtl's standard input is a pipe, so there is no terminal to prompt on: a usage error with
    // exit 2, and no Halvyn is needed.
    const CtlRun run = runCtl({"login", "ada@example.com"});
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err, "halvynctl: no terminal to ask for the password; pass it with "
                      "--password-stdin\n");
}

void tst_Halvynctl::watch()
{
    startHalvyn();
    QProcess text;
    QProcess json;
    // QProcess is used directly because runCtl returns only when the program ends, and both
    // watchers must run beside the other commands.
    text.start(ctlBinary(), {"watch"});
    json.start(ctlBinary(), {"watch", "--json"});
    QByteArray textOut;
    QTRY_VERIFY_WITH_TIMEOUT(
        (textOut += text.readAllStandardOutput()).startsWith("watching Halvyn"), watchWaitMs);
    // The JSON watcher prints nothing before the first message: ask until it has one.
    QElapsedTimer clock;
    clock.start();
    // Each list makes Halvyn send a message, which the JSON watcher prints; waitForReadyRead
    // blocks up to 500 ms per round.
    while (json.bytesAvailable() == 0 && clock.elapsed() < watchWaitMs) {
        QCOMPARE(runCtl({"list"}).exitCode, 0);
        json.waitForReadyRead(500);
    }
    QVERIFY(json.bytesAvailable() > 0);
    // Asking for the language makes Halvyn send the kind 27 message that both watchers must show.
    QCOMPARE(runCtl({"language"}).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        (textOut += text.readAllStandardOutput()).contains("language (kind 27)"), watchWaitMs);
    // The list calls above gave the text watcher an installed apps message, kind 17.
    QVERIFY(textOut.contains("installed apps (kind 17) {"));
    QByteArray jsonOut;
    // The JSON form names the kind as classKey.
    QTRY_VERIFY_WITH_TIMEOUT((jsonOut += json.readAllStandardOutput()).contains("\"classKey\":27"),
                             watchWaitMs);

    // Quitting Halvyn closes the watchers' connection, ending both with exit 3, as for a Halvyn
    // that is not running.
    QCOMPARE(runCtl({"quit"}).exitCode, 0);
    // Already finished is fine too, unlike waitForFinished().
    QTRY_COMPARE_WITH_TIMEOUT(text.state(), QProcess::NotRunning, watchWaitMs);
    QCOMPARE(text.exitCode(), 3);
    QVERIFY(text.readAllStandardError().startsWith("halvynctl: Halvyn closed the connection"));
    QTRY_COMPARE_WITH_TIMEOUT(json.state(), QProcess::NotRunning, watchWaitMs);
    QCOMPARE(json.exitCode(), 3);
}

void tst_Halvynctl::quit()
{
    startHalvyn();
    CtlRun run = runCtl({"quit", "--json"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "{\"quit\":true}\n");
    // Halvyn lets go of the port after quit, so the next command gets exit 3.
    QTRY_VERIFY(!HalvynProcess::isPortOpen());
    run = runCtl({"list"});
    QCOMPARE(run.exitCode, 3);
}

void tst_Halvynctl::consoleAddress()
{
    startHalvyn();
    const QString folder = m_halvyn->appFolder();
    // --app-folder makes console read the token file of this Halvyn.
    const CtlRun run = runCtl({"console", "--app-folder", folder, "--json"});
    QCOMPARE(run.exitCode, 0);
    // Halvyn writes the token as it starts; without one, the address carries an empty one.
    QFile tokenFile(folder + QStringLiteral("/console-token"));
    const QString token =
        tokenFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(tokenFile.readAll()).trimmed() : "";
    // An error line appears exactly when the token file is missing.
    QCOMPARE(run.err.isEmpty(), tokenFile.exists());
    const QList<QJsonObject> printed = run.jsonLines();
    QCOMPARE(printed.size(), 1);
    // The page as a file URL with the token in the fragment; no port part, since this Halvyn uses
    // the default port.
    QCOMPARE(printed.first().value("address").toString(),
             QUrl::fromLocalFile(QStringLiteral(HALVYN_CONSOLE_PAGE)).toString() +
                 QStringLiteral("#token=") + token);
    QVERIFY(QFile::exists(QStringLiteral(HALVYN_CONSOLE_PAGE)));
}

// Runs on a core application, so the test needs no display.
QTEST_GUILESS_MAIN(tst_Halvynctl)
#include "tst_halvynctl.moc"
