/*
 * Checks how ProcPeerProcessFinder traces a loopback connection to the process at its other end.
 * The table-driven test writes a made-up proc tree into a temporary folder, with net/tcp, net/tcp6
 * and, for each process, an exe link and fd links. It then asks a finder built on that folder,
 * running as user 1000, about the connection from the peer's port to the program's port. Each row
 * expects a user verdict, a pid and an executable, with 0 and an empty path when no process is
 * found. The last test repeats this with real sockets and the live /proc.
 */
#include "procpeerprocessfinder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Rows whose uid column holds 1000 count as the same user; 1001 stands for another.
constexpr uint ownUser = 1000;
// Halvyn's end of the connection under test, and the peer's, as Halvyn's socket sees them.
const QHostAddress loopback(QHostAddress::LocalHost);
constexpr quint16 halvynPort = 39847; // 9BA7
constexpr quint16 peerPort = 41160;   // A0C8

// The peer's socket, Halvyn's socket and a listening socket, as the kernel lists them.
const QByteArray tcpHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr "
                             "tm->when retrnsmt   uid  timeout inode\n";
// Builds one row in the kernel's column layout; only the two ends, the uid and the inode vary, and
// the other columns are fixed fillers.
QByteArray tcpLine(const QByteArray &local, const QByteArray &remote, const QByteArray &uid,
                   const QByteArray &inode)
{
    return "   3: " + local + " " + remote + " 01 00000000:00000000 00:00000000 00000000  " + uid +
           "        0 " + inode + " 1 0000000000000000 20 4 30 10 -1\n";
}

// The ends as the kernel prints them, address and port in hex; the mapped pair gives the same two
// ends as IPv4-mapped IPv6 addresses, the form tcp6 lists.
const QByteArray peerEnd = "0100007F:A0C8";
const QByteArray halvynEnd = "0100007F:9BA7";
const QByteArray mappedPeerEnd = "0000000000000000FFFF00000100007F:A0C8";
const QByteArray mappedHalvynEnd = "0000000000000000FFFF00000100007F:9BA7";

} // namespace

// A made-up /proc: the socket tables and the processes that hold sockets.
struct FakeProc
{
    QByteArray tcp;
    QByteArray tcp6;
    // pid -> executable, and pid -> the socket inode among its open files.
    QMap<int, QString> executables;
    // Each inode becomes an fd/7 link "socket:[inode]" of its process; a process with no entry
    // holds no socket.
    QMap<int, QByteArray> sockets;
};
Q_DECLARE_METATYPE(FakeProc)
Q_DECLARE_METATYPE(PeerProcess::User)

class tst_ProcPeerProcessFinder : public QObject
{
    Q_OBJECT

private slots:
    void tracesConnectionsThroughProcFiles_data();
    void tracesConnectionsThroughProcFiles();
    void findsTheRealPeerProcess();

private:
    static void writeFakeProc(const QString &root, const FakeProc &proc);
};

// Both tables are written even when they have no rows, so each holds at least the header; the exe
// links may name paths that do not exist, since a symbolic link needs no target.
void tst_ProcPeerProcessFinder::writeFakeProc(const QString &root, const FakeProc &proc)
{
    QVERIFY(QDir().mkpath(root + "/net"));
    QFile tcp(root + "/net/tcp");
    QVERIFY(tcp.open(QIODevice::WriteOnly));
    tcp.write(tcpHeader + proc.tcp);
    tcp.close();
    QFile tcp6(root + "/net/tcp6");
    QVERIFY(tcp6.open(QIODevice::WriteOnly));
    tcp6.write(tcpHeader + proc.tcp6);
    tcp6.close();
    for (auto it = proc.executables.cbegin(); it != proc.executables.cend(); ++it) {
        const QString folder = root + '/' + QString::number(it.key());
        QVERIFY(QDir().mkpath(folder + "/fd"));
        QVERIFY(QFile::link(it.value(), folder + "/exe"));
        // Ordinary files come before the socket, as they do in a real process.
        QVERIFY(QFile::link("/dev/null", folder + "/fd/0"));
        QVERIFY(QFile::link("pipe:[77]", folder + "/fd/1"));
        if (proc.sockets.contains(it.key()))
            QVERIFY(QFile::link("socket:[" + proc.sockets.value(it.key()) + "]", folder + "/fd/7"));
    }
}

void tst_ProcPeerProcessFinder::tracesConnectionsThroughProcFiles_data()
{
    QTest::addColumn<FakeProc>("proc");
    QTest::addColumn<PeerProcess::User>("user");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("executable");

    // There are three rows: a listener on the program's port with an all-zero remote end, the
    // program's end, and the peer's end with inode 4242. Pid 10 holds 4243, which is in no row, so
    // only pid 20 matches.
    FakeProc front;
    front.tcp = tcpLine("0100007F:9BA7", "00000000:0000", "1000", "100") +
                tcpLine(halvynEnd, peerEnd, "1000", "101") +
                tcpLine(peerEnd, halvynEnd, "1000", "4242");
    front.executables = {{10, "/usr/bin/bash"}, {20, "/opt/Zorva/Zorva Quellan Hub"}};
    front.sockets = {{10, "4243"}, {20, "4242"}};
    QTest::newRow("own user's process")
        << front << PeerProcess::User::Same << qint64(20) << "/opt/Zorva/Zorva Quellan Hub";

    FakeProc replaced = front;
    // The kernel adds " (deleted)" to the link of a replaced file; the row expects it dropped.
    replaced.executables[20] = "/opt/Zorva/Zorva Quellan Hub (deleted)";
    QTest::newRow("executable replaced while running")
        << replaced << PeerProcess::User::Same << qint64(20) << "/opt/Zorva/Zorva Quellan Hub";

    FakeProc foreign;
    // The uid 1001 alone gives Other; with no process folders there is no pid or path.
    foreign.tcp = tcpLine(peerEnd, halvynEnd, "1001", "4242");
    QTest::newRow("another user's socket, its process unreadable")
        << foreign << PeerProcess::User::Other << qint64(0) << QString();

    FakeProc mapped;
    mapped.tcp6 = tcpLine(mappedPeerEnd, mappedHalvynEnd, "1000", "4242");
    mapped.executables = {{30, "/usr/bin/node"}};
    mapped.sockets = {{30, "4242"}};
    QTest::newRow("IPv6 socket with a mapped IPv4 address")
        << mapped << PeerProcess::User::Same << qint64(30) << "/usr/bin/node";

    FakeProc unheld;
    unheld.tcp = tcpLine(peerEnd, halvynEnd, "1000", "4242");
    unheld.executables = {{10, "/usr/bin/bash"}};
    // Inode 42420 begins with 4242, so the row expects inodes to be compared whole; the uid still
    // gives Same while the pid stays 0.
    unheld.sockets = {{10, "42420"}};
    QTest::newRow("socket held by no process we can see")
        << unheld << PeerProcess::User::Same << qint64(0) << QString();

    FakeProc halvynSideOnly;
    // The only row has the program's end as its local side. Pid 10 holds that inode, yet the
    // verdict is Unknown, since no row lists the peer's end.
    halvynSideOnly.tcp = tcpLine(halvynEnd, peerEnd, "1000", "4242");
    halvynSideOnly.executables = {{10, "/opt/Zorva/Halvyn"}};
    halvynSideOnly.sockets = {{10, "4242"}};
    QTest::newRow("only Halvyn's own end listed")
        << halvynSideOnly << PeerProcess::User::Unknown << qint64(0) << QString();

    FakeProc otherPort;
    // A0C9 is one above the peer's port; a nearby port, like the nearby address in the next row,
    // must not match.
    otherPort.tcp = tcpLine("0100007F:A0C9", halvynEnd, "1000", "4242");
    QTest::newRow("another connection")
        << otherPort << PeerProcess::User::Unknown << qint64(0) << QString();

    FakeProc otherAddress;
    otherAddress.tcp = tcpLine("0200007F:A0C8", halvynEnd, "1000", "4242");
    QTest::newRow("same port from another loopback address")
        << otherAddress << PeerProcess::User::Unknown << qint64(0) << QString();

    FakeProc garbage;
    // A port that is not hex, a row cut off after its first end, and a line of junk must all be
    // skipped, leaving Unknown.
    garbage.tcp = "   3: 0100007F:ZZZZ " + halvynEnd + " 01 x x x 1000 0 4242\n" +
                  "   4: " + peerEnd + "\n" + "junk\n";
    QTest::newRow("damaged lines")
        << garbage << PeerProcess::User::Unknown << qint64(0) << QString();
}

void tst_ProcPeerProcessFinder::tracesConnectionsThroughProcFiles()
{
    QFETCH(FakeProc, proc);
    QFETCH(PeerProcess::User, user);
    QFETCH(qint64, pid);
    QFETCH(QString, executable);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    writeFakeProc(root.path(), proc);

    // find takes the peer's address and port first, then the program's.
    const PeerProcess peer =
        ProcPeerProcessFinder(root.path(), ownUser).find(loopback, peerPort, loopback, halvynPort);

    QCOMPARE(peer.user, user);
    QCOMPARE(peer.pid, pid);
    QCOMPARE(peer.executable, executable);
}

void tst_ProcPeerProcessFinder::findsTheRealPeerProcess()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(10000));
    QVERIFY(server.waitForNewConnection(10000));
    QTcpSocket *accepted = server.nextPendingConnection();
    QVERIFY(accepted);

    // Both ends belong to this process, so the peer found through the live /proc with the finder's
    // defaults must be the test itself.
    const PeerProcess peer =
        ProcPeerProcessFinder().find(accepted->peerAddress(), accepted->peerPort(),
                                     accepted->localAddress(), accepted->localPort());

    QCOMPARE(peer.user, PeerProcess::User::Same);
    QCOMPARE(peer.pid, qint64(::getpid()));
    QCOMPARE(peer.executable, QCoreApplication::applicationFilePath());
    // Another user: the same socket seen by a finder that runs as someone else.
    QCOMPARE(ProcPeerProcessFinder(QStringLiteral("/proc"), ::geteuid() + 1)
                 .find(accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(),
                       accepted->localPort())
                 .user,
             PeerProcess::User::Other);
}

QTEST_GUILESS_MAIN(tst_ProcPeerProcessFinder)
#include "tst_procpeerprocessfinder.moc"
