/*
 * Tests the SingleInstance guard, using this same executable as the second process: main runs
 * runHelper instead of the test suite when the first argument is --helper. Each test holds an id
 * in one process and uses a helper to send a message to it or to hold the id until killed;
 * startHelper keeps every helper so that cleanup can kill and delete them. initTestCase points
 * XDG_RUNTIME_DIR at a temporary folder first, which helpers inherit, so lock and socket files
 * land there.
 */
#include "singleinstance.h"

#include <QApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QtEndian>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

// The other process of each test is this executable again, started in a helper mode:
//   --helper send <id> <message>   exit 0 when the primary acknowledged, 1 when not, 2 when
//                                  this process found no primary and took the id itself
//   --helper hold <id>             take the id, print "holding" and run until killed
namespace {

int runHelper(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // Needs the program path, --helper, a mode and an id; fewer arguments end with exit code 3.
    if (arguments.size() < 4)
        return 3;
    SingleInstance instance(arguments.at(3));
    if (arguments.at(2) == "send") {
        if (!instance.isRunning())
            return 2;
        // A missing message argument is sent as an empty string, since value returns one for an
        // index out of range.
        return instance.sendMessage(arguments.value(4), 5000) ? 0 : 1;
    }
    if (instance.isRunning())
        return 2;
    // The line is printed only after the id is taken, and flushed because stdout is a pipe here,
    // so a parent that reads it knows the id is held.
    std::fputs("holding\n", stdout);
    std::fflush(stdout);
    return application.exec();
}

} // namespace

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void firstStartHoldsTheId();
    void messageReachesThePrimary();
    void activationWindowIsRaisedButNeverShown_data();
    void activationWindowIsRaisedButNeverShown();
    void lockOfACrashedPrimaryIsTakenOver();
    void oversizedMessageIsRefused();

private:
    QProcess *startHelper(const QStringList &arguments);

    QTemporaryDir m_runtimeFolder;
    QList<QProcess *> m_helpers;
};

void tst_SingleInstance::initTestCase()
{
    QVERIFY(m_runtimeFolder.isValid());
    // Keeps the lock and socket of these tests apart from a Halvyn the user may be running.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtimeFolder.path()));
}

void tst_SingleInstance::cleanup()
{
    for (QProcess *helper : qAsConst(m_helpers)) {
        helper->kill();
        helper->waitForFinished(10000);
        delete helper;
    }
    m_helpers.clear();
}

QProcess *tst_SingleInstance::startHelper(const QStringList &arguments)
{
    auto *helper = new QProcess;
    m_helpers.append(helper);
    // Helper stderr goes straight to the test's stderr, leaving stdout readable for the holding
    // line.
    helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper->start(QCoreApplication::applicationFilePath(), QStringList{"--helper"} + arguments);
    return helper;
}

void tst_SingleInstance::firstStartHoldsTheId()
{
    auto first = std::make_unique<SingleInstance>("tst-first");
    QVERIFY(!first->isRunning());
    // A second guard in the same process sees the id as taken, while an unrelated id is free.
    QVERIFY(SingleInstance("tst-first").isRunning());
    QVERIFY(!SingleInstance("tst-other").isRunning());
    QVERIFY(first->socketPath().startsWith(m_runtimeFolder.path() + "/"));

    first.reset();
    // Destroying the holder releases the id.
    QVERIFY(!SingleInstance("tst-first").isRunning());
}

void tst_SingleInstance::messageReachesThePrimary()
{
    SingleInstance primary("tst-message");
    QVERIFY(!primary.isRunning());
    QSignalSpy received(&primary, &SingleInstance::messageReceived);

    QProcess *helper = startHelper({"send", "tst-message", "raise_window_noop"});
    QTRY_COMPARE(helper->state(), QProcess::NotRunning);
    QCOMPARE(helper->exitCode(), 0);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QString("raise_window_noop"));
}

void tst_SingleInstance::activationWindowIsRaisedButNeverShown_data()
{
    QTest::addColumn<bool>("activateOnMessage");
    QTest::newRow("activate") << true;
    QTest::newRow("do not activate") << false;
}

void tst_SingleInstance::activationWindowIsRaisedButNeverShown()
{
    QFETCH(bool, activateOnMessage);

    SingleInstance primary("tst-activation");
    QWidget window;
    window.setWindowState(Qt::WindowMinimized);
    primary.setActivationWindow(&window, activateOnMessage);
    QSignalSpy received(&primary, &SingleInstance::messageReceived);

    QProcess *helper = startHelper({"send", "tst-activation", "raise_window_noop"});
    QTRY_COMPARE(received.size(), 1);
    QTRY_COMPARE(helper->state(), QProcess::NotRunning);
    // With activation the minimized state is cleared; without it the window stays minimized, and
    // in both cases it is never shown.
    QCOMPARE(window.windowState().testFlag(Qt::WindowMinimized), !activateOnMessage);
    QVERIFY(!window.isVisible());
}

void tst_SingleInstance::lockOfACrashedPrimaryIsTakenOver()
{
    QProcess *holder = startHelper({"hold", "tst-crash"});
    QVERIFY(holder->waitForReadyRead(10000));
    QCOMPARE(holder->readLine(), QByteArray("holding\n"));
    QVERIFY(SingleInstance("tst-crash").isRunning());

    // QProcess::kill sends SIGKILL, so the holder gets no chance to remove its files; both are
    // checked to be left behind.
    holder->kill();
    QVERIFY(holder->waitForFinished(10000));
    // Files are named after the id and the user id, for example tst-crash-1000.lock and
    // tst-crash-1000.socket for uid 1000.
    const QString leftOver = m_runtimeFolder.path() + "/tst-crash-" + QString::number(getuid());
    QVERIFY(QFile::exists(leftOver + ".lock"));
    QVERIFY(QFile::exists(leftOver + ".socket"));

    // The new guard must take the id despite the stale files and then accept messages on the
    // socket.
    SingleInstance next("tst-crash");
    QVERIFY(!next.isRunning());
    QSignalSpy received(&next, &SingleInstance::messageReceived);
    QProcess *sender = startHelper({"send", "tst-crash", "hello"});
    QTRY_COMPARE(sender->state(), QProcess::NotRunning);
    QCOMPARE(sender->exitCode(), 0);
    QCOMPARE(received.size(), 1);
}

void tst_SingleInstance::oversizedMessageIsRefused()
{
    SingleInstance primary("tst-oversized");
    QSignalSpy received(&primary, &SingleInstance::messageReceived);

    QLocalSocket socket;
    QSignalSpy disconnected(&socket, &QLocalSocket::disconnected);
    socket.connectToServer(primary.socketPath());
    QVERIFY(socket.waitForConnected(5000));
    QByteArray header(4, '\0');
    // The 4-byte big-endian header announces 0x7fffffff bytes while only 1024 follow; the primary
    // must drop the connection without emitting a message.
    qToBigEndian<quint32>(0x7fffffff, header.data());
    socket.write(header + QByteArray(1024, 'x'));
    QTRY_COMPARE(disconnected.size(), 1);
    QVERIFY(received.isEmpty());

    // A normal sender afterwards proves the refusal left the primary serving.
    QProcess *helper = startHelper({"send", "tst-oversized", "after"});
    QTRY_COMPARE(received.size(), 1);
    QTRY_COMPARE(helper->state(), QProcess::NotRunning);
    QCOMPARE(helper->exitCode(), 0);
}

int main(int argc, char *argv[])
{
    // The helper check comes before any QApplication exists, so helpers run with a
    // QCoreApplication only.
    if (argc > 1 && qstrcmp(argv[1], "--helper") == 0)
        return runHelper(argc, argv);
    QApplication application(argc, argv);
    tst_SingleInstance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
