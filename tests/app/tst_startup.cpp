#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <memory>
#include <signal.h>

// Runs the built Halvyn program the way a user starts it: each process from an application
// folder of its own, with the front-end stand-in copied in where a test wants a front end.
// All processes of one test share a runtime folder, so that they see each other.
class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void primaryServesUntilQuit();
    void languageFollowsTheSystemLocale_data();
    void languageFollowsTheSystemLocale();
    void primaryStartsTheFrontEnd();
    void secondStartWithFrontEndRunning();
    void secondStartWithoutFrontEndEndsTheLeftOverPrimary();
    void secondStartSparesHalvynOfAnotherFolder();
    void crashedPrimaryDoesNotBlockTheNextStart();

private:
    QString newAppFolder(bool withFrontEnd);
    QProcess *startHalvyn(const QString &appFolder, const QStringList &environment = {});
    QJsonObject request(const QByteArray &text, const QString &UUID);
    bool connectClient();

    std::unique_ptr<QTemporaryDir> m_runtimeFolder;
    std::vector<std::unique_ptr<QTemporaryDir>> m_appFolders;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::unique_ptr<QWebSocket> m_client;
    QStringList m_received;
};

namespace {

constexpr int processTimeoutMs = 30000;

QString logOf(const QString &appFolder)
{
    // All files in the log folder are joined in directory order; a missing folder gives an empty
    // text.
    const QDir logs(appFolder + "/GXHub_Logs");
    QString text;
    for (const QString &name : logs.entryList(QDir::Files))
        text += QString::fromUtf8(readFile(logs.filePath(name)));
    return text;
}

bool isServing(const QString &appFolder)
{
    return logOf(appFolder).contains("[Debug] start listen\n");
}

qint64 frontEndPid(const QString &appFolder)
{
    // toLongLong yields 0 for anything that is not a number, which processExists and cleanup treat
    // as no process.
    return readFile(appFolder + "/frontend-started").toLongLong();
}

bool processExists(qint64 pid)
{
    // Signal 0 only checks that the process exists; the pid > 0 test matters because kill with 0
    // would address the whole process group, which happens when no start file was written.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

QJsonObject parsed(const QString &text)
{
    // Text that is not a JSON object parses to an empty object.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

void tst_Startup::init()
{
    m_runtimeFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtimeFolder->isValid());
    m_received.clear();
}

void tst_Startup::cleanup()
{
    m_client.reset();
    for (const auto &process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(processTimeoutMs);
        }
    }
    m_processes.clear();
    // A front-end stand-in ends when its connection drops; make sure it did.
    for (const auto &folder : m_appFolders) {
        const qint64 pid = frontEndPid(folder->path());
        if (!QTest::qWaitFor([pid] { return !processExists(pid); }, 10000))
            ::kill(pid_t(pid), SIGKILL);
    }
    m_appFolders.clear();
    // The runtime folder goes last, after every process that used it has ended.
    m_runtimeFolder.reset();
}

QString tst_Startup::newAppFolder(bool withFrontEnd)
{
    // The folder is recorded before the copies, so cleanup removes it even when a copy fails and
    // an empty path is returned.
    m_appFolders.push_back(std::make_unique<QTemporaryDir>());
    const QString folder = m_appFolders.back()->path();
    if (!QFile::copy(HALVYN_BINARY, folder + "/Halvyn"))
        return QString();
    if (withFrontEnd && !QFile::copy(FRONTEND_STANDIN, folder + "/Zorva Quellan Hub.exe"))
        return QString();
    return folder;
}

QProcess *tst_Startup::startHalvyn(const QString &appFolder, const QStringList &environment)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert("XDG_RUNTIME_DIR", m_runtimeFolder->path());
    variables.insert("QT_QPA_PLATFORM", "offscreen");
    // Long enough for the start-up notice to reach the running instance.
    variables.insert("HALVYN_MESSAGEBOX_AUTOCLOSE_MS", "3000");
    for (const QString &variable : environment)
        variables.insert(variable.section('=', 0, 0), variable.section('=', 1));
    process->setProcessEnvironment(variables);
    // The working directory is the runtime folder, not the application folder, so the program must
    // find its own folder without it.
    process->setWorkingDirectory(m_runtimeFolder->path());
    process->start(appFolder + "/Halvyn", QStringList());
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

bool tst_Startup::connectClient()
{
    m_client = std::make_unique<QWebSocket>();
    connect(m_client.get(), &QWebSocket::textMessageReceived,
            [this](const QString &message) { m_received.append(message); });
    m_client->open(QUrl("ws://127.0.0.1:39847"));
    return QTest::qWaitFor([this] { return m_client->state() == QAbstractSocket::ConnectedState; },
                           10000);
}

// The first message received after sending text that carries UUID.
QJsonObject tst_Startup::request(const QByteArray &text, const QString &UUID)
{
    // Only messages arriving after the send are searched, and the first one whose UUID matches
    // wins.
    const int before = m_received.size();
    m_client->sendTextMessage(QString::fromUtf8(text));
    QJsonObject answer;
    const bool answered = QTest::qWaitFor(
        [&] {
            for (int i = before; i < m_received.size(); ++i) {
                if (parsed(m_received.at(i)).value("UUID") == UUID) {
                    answer = parsed(m_received.at(i));
                    return true;
                }
            }
            return false;
        },
        10000);
    // With no answer in 10 seconds a marker object is returned, so the caller's comparison fails
    // and shows it.
    return answered ? answer : QJsonObject{{"failure", "no answer"}};
}

void tst_Startup::primaryServesUntilQuit()
{
    const QString folder = newAppFolder(false);
    QVERIFY(!folder.isEmpty());
    QProcess *halvyn = startHalvyn(folder);
    QTRY_VERIFY_WITH_TIMEOUT(isServing(folder), processTimeoutMs);
    QVERIFY(logOf(folder).contains(
        QString("[Debug] not exist file: \"%1/Zorva Quellan Hub.exe\"").arg(folder)));
    QVERIFY(connectClient());

    QCOMPARE(request(R"({"classKey":21,"UUID":"a"})", "a"),
             (QJsonObject{{"classKey", 21}, {"UUID", "a"}, {"isPowerBoot", false}}));
    QCOMPARE(request(R"({"classKey":255,"UUID":"q"})", "q"),
             (QJsonObject{{"classKey", 255}, {"UUID", "q"}, {"retCode", 1}}));

    // After the classKey 255 request the process must end on its own with a normal exit and code
    // 0, log close system before the window's teardown line, and drop the client connection.
    QTRY_COMPARE_WITH_TIMEOUT(halvyn->state(), QProcess::NotRunning, processTimeoutMs);
    QCOMPARE(halvyn->exitStatus(), QProcess::NormalExit);
    QCOMPARE(halvyn->exitCode(), 0);
    const QString log = logOf(folder);
    const int closing = log.indexOf("[Debug] close system\n");
    QVERIFY2(closing >= 0 && log.indexOf("[Debug] mainwindow\n") > closing, qPrintable(log));
    QTRY_COMPARE(m_client->state(), QAbstractSocket::UnconnectedState);
}

void tst_Startup::languageFollowsTheSystemLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("languageCode");

    QTest::newRow("English (US)") << "en_US.UTF-8" << 2;
    QTest::newRow("English (GB)") << "en_GB.UTF-8" << 2;
    QTest::newRow("Chinese") << "zh_CN.UTF-8" << 1;
    QTest::newRow("German") << "de_DE.UTF-8" << 1;
}

void tst_Startup::languageFollowsTheSystemLocale()
{
    QFETCH(QString, locale);
    QFETCH(int, languageCode);

    const QString folder = newAppFolder(false);
    QVERIFY(!folder.isEmpty());
    // LC_ALL overrides every other locale variable, so the program sees exactly this locale.
    startHalvyn(folder, {"LC_ALL=" + locale});
    QTRY_VERIFY_WITH_TIMEOUT(isServing(folder), processTimeoutMs);
    QVERIFY(connectClient());
    QCOMPARE(request(R"({"classKey":27,"UUID":"l"})", "l"),
             (QJsonObject{{"classKey", 27}, {"UUID", "l"}, {"languageCode", languageCode}}));
}

void tst_Startup::primaryStartsTheFrontEnd()
{
    const QString folder = newAppFolder(true);
    QVERIFY(!folder.isEmpty());
    QProcess *halvyn = startHalvyn(folder);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + "/frontend-started"), processTimeoutMs);
    const qint64 frontEnd = frontEndPid(folder);
    QVERIFY(processExists(frontEnd));
    QTRY_VERIFY(logOf(folder).contains("[Debug] new connection\n"));

    QVERIFY(connectClient());
    QCOMPARE(request(R"({"classKey":255,"UUID":"q"})", "q").value("retCode"), QJsonValue(1));
    QTRY_COMPARE_WITH_TIMEOUT(halvyn->state(), QProcess::NotRunning, processTimeoutMs);
    // The front end saw the reply too and ended with the connection.
    QTRY_VERIFY(!processExists(frontEnd));
    QVERIFY(readFile(folder + "/frontend-received.txt")
                .contains(R"({"UUID":"q","classKey":255,"retCode":1})"));
}

void tst_Startup::secondStartWithFrontEndRunning()
{
    const QString primaryFolder = newAppFolder(true);
    const QString secondFolder = newAppFolder(false);
    QVERIFY(!primaryFolder.isEmpty() && !secondFolder.isEmpty());
    QProcess *primary = startHalvyn(primaryFolder);
    QTRY_VERIFY_WITH_TIMEOUT(logOf(primaryFolder).contains("[Debug] new connection\n"),
                             processTimeoutMs);
    QVERIFY(connectClient());

    QProcess *second = startHalvyn(secondFolder);
    // The second start must end by itself with code 0 after reporting on stderr that the program
    // already runs.
    QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, processTimeoutMs);
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(second->readAllStandardError().contains("Application already running\n"));
    // A second start builds nothing: no log, no server of its own.
    QVERIFY(!QDir(secondFolder + "/GXHub_Logs").exists());

    QVERIFY(logOf(primaryFolder)
                .contains("[Debug] message from another instance  \"raise_window_noop\"\n"));
    // Both the test client and the front end must get this notice, and it must be the first
    // message the client receives after connecting.
    const QJsonObject notice{{"classKey", 23}, {"errorCode", 0}, {"errorType", 1}};
    QTRY_VERIFY(!m_received.isEmpty());
    QCOMPARE(parsed(m_received.first()), notice);
    QVERIFY(readFile(primaryFolder + "/frontend-received.txt")
                .contains(R"({"classKey":23,"errorCode":0,"errorType":1})"));
    // The primary is not ended when a front end is running.
    QCOMPARE(primary->state(), QProcess::Running);
}

void tst_Startup::secondStartWithoutFrontEndEndsTheLeftOverPrimary()
{
    const QString primaryFolder = newAppFolder(false);
    QVERIFY(!primaryFolder.isEmpty());
    QProcess *primary = startHalvyn(primaryFolder);
    QTRY_VERIFY_WITH_TIMEOUT(isServing(primaryFolder), processTimeoutMs);

    // The same executable file started again, as the user does after a crash of the front end.
    QProcess *second = startHalvyn(primaryFolder);
    QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, processTimeoutMs);
    // The kill went to copies of its own file and spared the process that asked for it.
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    const QByteArray output = second->readAllStandardError();
    QVERIFY2(
        output.contains("The program closed unexpectedly last time, please restart to start\n"),
        output.constData());

    // The primary ends with a crash exit, meaning it was killed by a signal rather than closed,
    // after it had logged the second start's message.
    QTRY_COMPARE_WITH_TIMEOUT(primary->state(), QProcess::NotRunning, processTimeoutMs);
    QCOMPARE(primary->exitStatus(), QProcess::CrashExit);
    QVERIFY(logOf(primaryFolder)
                .contains("[Debug] message from another instance  \"raise_window_noop\"\n"));
}

void tst_Startup::secondStartSparesHalvynOfAnotherFolder()
{
    const QString primaryFolder = newAppFolder(false);
    const QString secondFolder = newAppFolder(false);
    QVERIFY(!primaryFolder.isEmpty() && !secondFolder.isEmpty());
    QProcess *primary = startHalvyn(primaryFolder);
    QTRY_VERIFY_WITH_TIMEOUT(isServing(primaryFolder), processTimeoutMs);

    // Same name, another file: another installation, or another user's, is not ours to end.
    QProcess *second = startHalvyn(secondFolder);
    QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, processTimeoutMs);
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    // The primary from the other folder keeps running and still answers requests.
    QCOMPARE(primary->state(), QProcess::Running);
    QVERIFY(connectClient());
    QCOMPARE(request(R"({"classKey":300,"UUID":"s"})", "s"),
             (QJsonObject{{"classKey", 300}, {"UUID", "s"}, {"retCode", 0}}));
}

void tst_Startup::crashedPrimaryDoesNotBlockTheNextStart()
{
    const QString crashedFolder = newAppFolder(false);
    const QString nextFolder = newAppFolder(false);
    QVERIFY(!crashedFolder.isEmpty() && !nextFolder.isEmpty());
    QProcess *crashed = startHalvyn(crashedFolder);
    QTRY_VERIFY_WITH_TIMEOUT(isServing(crashedFolder), processTimeoutMs);
    crashed->kill();
    QVERIFY(crashed->waitForFinished(processTimeoutMs));
    // The killed process leaves two files in the runtime folder; QDir::System is needed so that a
    // socket file is listed too.
    QCOMPARE(QDir(m_runtimeFolder->path()).entryList(QDir::Files | QDir::System).size(), 2);

    QProcess *next = startHalvyn(nextFolder);
    // The next start must serve despite those stale files.
    QTRY_VERIFY_WITH_TIMEOUT(isServing(nextFolder), processTimeoutMs);
    QVERIFY(connectClient());
    QCOMPARE(request(R"({"classKey":300,"UUID":"n"})", "n"),
             (QJsonObject{{"classKey", 300}, {"UUID", "n"}, {"retCode", 0}}));
    QCOMPARE(next->state(), QProcess::Running);
}

// No QApplication is created here; the program under test runs in child processes.
QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
