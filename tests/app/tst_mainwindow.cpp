/*
 * Drives the main window in-process against temporary folders: initTestCase points the application
 * folder and the server port at test values, init notes how far the shared log file already
 * reaches, and each test then reads only the log text written after that point. The tests check
 * the order of log lines at start-up and teardown, that a request is answered over a WebSocket
 * client, and that one request ends the application's event loop. cleanup deletes the server
 * instance and the copied front end so that the next test starts without either.
 */
#include "applicationfolder.h"
#include "mainwindow.h"
#include "testport.h"
#include "zorvawebsocketserver.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QtTest>

#include <memory>

// The main window installs the log file handler for the rest of the process, so every check
// here reads the run's log file in the application folder, from where the test began.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverListensBeforeTheMissingFrontEndIsLookedFor();
    void frontEndIsStartedFromTheApplicationFolder();
    void closeSignalEndsTheEventLoop();

private:
    QString logSinceTestStart() const;
    bool connectClient(QWebSocket &client);

    QTemporaryDir m_appFolder;
    QTemporaryDir m_elsewhere;
    QString m_frontEnd;
    qint64 m_logOffset = 0;
};

void tst_MainWindow::initTestCase()
{
    QVERIFY(m_appFolder.isValid());
    QVERIFY(m_elsewhere.isValid());
    setApplicationFolderForTests(m_appFolder.path());
    ZorvaWebSocketServer::setPortForTests(testServerPort());
    qputenv("FRONTEND_STANDIN_PORT", QByteArray::number(testServerPort()));
    // Only the path is set here; the file exists only while
    // frontEndIsStartedFromTheApplicationFolder has copied it in.
    m_frontEnd = m_appFolder.path() + "/Zorva Quellan Hub.exe";
}

void tst_MainWindow::init()
{
    const QFileInfoList logs = QDir(m_appFolder.filePath("GXHub_Logs")).entryInfoList(QDir::Files);
    // The size of the first log file is the offset where this test's text begins; with no log yet
    // the offset is 0, so everything written later counts.
    m_logOffset = logs.isEmpty() ? 0 : logs.first().size();
}

void tst_MainWindow::cleanup()
{
    // The server outlives the window unless the system closed; each test starts a fresh one.
    delete ZorvaWebSocketServer::instance();
    // Runs pending deleteLater calls now, so objects scheduled for deletion during the test are
    // gone before the next one starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QFile::remove(m_frontEnd);
}

QString tst_MainWindow::logSinceTestStart() const
{
    const QFileInfoList logs = QDir(m_appFolder.filePath("GXHub_Logs")).entryInfoList(QDir::Files);
    // Anything but exactly one log file yields a marker text, which then shows up in the failure
    // message and matches none of the looked-for lines.
    if (logs.size() != 1)
        return QString("<%1 log files>").arg(logs.size());
    QFile log(logs.first().filePath());
    if (!log.open(QIODevice::ReadOnly) || !log.seek(m_logOffset))
        return "<unreadable log>";
    return QString::fromUtf8(log.readAll());
}

bool tst_MainWindow::connectClient(QWebSocket &client)
{
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(testServerPort())));
    return QTest::qWaitFor([&client] { return client.state() == QAbstractSocket::ConnectedState; },
                           10000);
}

void tst_MainWindow::serverListensBeforeTheMissingFrontEndIsLookedFor()
{
    auto window = std::make_unique<MainWindow>();
    QVERIFY(!window->isVisible());
    const QString log = logSinceTestStart();
    const int listening = log.indexOf("[Debug] start listen\n");
    // The path is quoted because debug output prints a QString within quotes.
    const int missing = log.indexOf(QString("[Debug] not exist file: \"%1\"\n").arg(m_frontEnd));
    // Both lines must appear and the listen line must come first, so the server is up before the
    // front end is searched for; on failure the whole log is printed.
    QVERIFY2(listening >= 0 && missing > listening, qPrintable(log));

    // Without a front end the service still answers.
    QWebSocket client;
    QSignalSpy received(&client, &QWebSocket::textMessageReceived);
    QVERIFY(connectClient(client));
    client.sendTextMessage(R"({"classKey":300,"UUID":"x"})");
    QTRY_COMPARE(received.size(), 1);

    window.reset();
    // The window says goodbye before the hub manager, and with it the version store, goes.
    const QString teardown = logSinceTestStart();
    const int goodbye = teardown.indexOf("[Debug] mainwindow\n");
    QVERIFY2(goodbye >= 0 && teardown.indexOf("[Debug] delete version manager\n") > goodbye,
             qPrintable(teardown));
}

void tst_MainWindow::frontEndIsStartedFromTheApplicationFolder()
{
    QVERIFY(QFile::copy(FRONTEND_STANDIN, m_frontEnd));
    const QString currentFolder = QDir::currentPath();
    // Constructing the window from another current folder proves the front end is found through
    // the application folder, not the working directory; the old folder is restored at once.
    QVERIFY(QDir::setCurrent(m_elsewhere.path()));
    auto window = std::make_unique<MainWindow>();
    QDir::setCurrent(currentFolder);

    const QString log = logSinceTestStart();
    const int listening = log.indexOf("[Debug] start listen\n");
    const int started = log.indexOf(QString("[Debug] start file  \"%1\"\n").arg(m_frontEnd));
    QVERIFY2(listening >= 0 && started > listening, qPrintable(log));
    QTRY_VERIFY(QFile::exists(m_appFolder.filePath("frontend-started")));
    // The front end finds the server listening.
    QTRY_VERIFY(logSinceTestStart().contains("[Debug] new connection\n"));
}

void tst_MainWindow::closeSignalEndsTheEventLoop()
{
    auto window = std::make_unique<MainWindow>();
    QWebSocket client;
    QSignalSpy received(&client, &QWebSocket::textMessageReceived);
    QVERIFY(connectClient(client));
    client.sendTextMessage(R"({"classKey":255,"UUID":"bye"})");

    // Guards against a loop that would never end; the expected end comes long before.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(30000);
    // exec returns 0 only if the program's own close path ends the loop; the guard's exit code 99
    // turns a hang into a failed comparison.
    QCOMPARE(QApplication::exec(), 0);
    guard.stop();

    window.reset();
    const QString log = logSinceTestStart();
    const int closing = log.indexOf("[Debug] close system\n");
    QVERIFY2(closing >= 0 && log.indexOf("[Debug] mainwindow\n") > closing, qPrintable(log));
    // The reply may still be in transit after the loop has ended, so the spy is polled.
    QTRY_COMPARE(received.size(), 1);
    const QJsonObject reply = QJsonDocument::fromJson(received.at(0).at(0).toByteArray()).object();
    QCOMPARE(reply, (QJsonObject{{"classKey", 255}, {"UUID", "bye"}, {"retCode", 1}}));
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
