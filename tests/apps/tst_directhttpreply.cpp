#include "faulthttpserver.h"
#include "packagefetch.h"
#include "packagefixture.h"
#include "packagereply.h"
#include "packagerequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

namespace {

constexpr int transferTimeoutMs = 30000;

// Answers every request with the same bytes, whatever they are, and closes the connection.
class CannedHttpServer : public QObject
{
public:
    explicit CannedHttpServer(const QByteArray &answer,
                              const QHostAddress &address = QHostAddress::LocalHost)
        : m_answer(answer)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_received += socket->readAll();
                if (m_received.contains("\r\n\r\n")) {
                    socket->write(m_answer);
                    socket->disconnectFromHost();
                }
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
        m_server.listen(address, 0);
    }
    bool isListening() const { return m_server.isListening(); }
    QUrl url() const
    {
        QUrl url(QStringLiteral("http:/App.zip"));
        url.setHost(m_server.serverAddress().toString());
        url.setPort(m_server.serverPort());
        return url;
    }

private:
    QTcpServer m_server;
    QByteArray m_answer;
    QByteArray m_received;
};

// A test server that runs on a thread of its own, and is gone with this object.
struct ServerThread
{
    ServerThread() : server(new FaultHttpServer)
    {
        thread.start();
        server->moveToThread(&thread);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    QThread thread;
    FaultHttpServer *server;
};

} // namespace

class tst_DirectHttpReply : public QObject
{
    Q_OBJECT

private slots:
    void malformedAnswersAreRefused_data();
    void malformedAnswersAreRefused();
    void hostNameIsLookedUp();
    void ipv6AddressIsReached();
    void busyReaderLeavesTheLoopItsTurns();
};

void tst_DirectHttpReply::malformedAnswersAreRefused_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("body");

    // Refused as a protocol failure, which is not retried. Qt's network access took an answer
    // that is no HTTP and an endless head as a closed connection, to be retried, and
    // disagreeing lengths and broken chunks as a success.
    const int protocol = QNetworkReply::ProtocolFailure;
    QTest::newRow("interim answer first")
        << QByteArray(
               "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc")
        << 0 << QByteArray("abc");
    QTest::newRow("bare line feeds")
        << QByteArray("HTTP/1.1 200 OK\nContent-Length: 3\n\nabc") << 0 << QByteArray("abc");
    QTest::newRow("bytes beyond the length are dropped")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef") << 0
        << QByteArray("abc");
    QTest::newRow("closed before any answer")
        << QByteArray() << int(QNetworkReply::RemoteHostClosedError) << QByteArray();
    QTest::newRow("not http") << QByteArray("SSH-2.0-OpenSSH_9\r\n\r\n") << protocol
                              << QByteArray();
    QTest::newRow("lengths disagree")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd")
        << protocol << QByteArray();
    QTest::newRow("broken chunks")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n")
        << protocol << QByteArray();
    QTest::newRow("head that never ends")
        << "HTTP/1.1 200 OK\r\n" + QByteArray(100000, 'x') << protocol << QByteArray();
}

void tst_DirectHttpReply::malformedAnswersAreRefused()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, error);
    QFETCH(QByteArray, body);
    CannedHttpServer server(answer);
    const PackageFetchOutcome outcome = fetchPackage(server.url(), true, transferTimeoutMs);
    QCOMPARE(outcome.finishedCount, 1);
    QCOMPARE(outcome.error, error);
    QCOMPARE(outcome.body, body);
}

void tst_DirectHttpReply::hostNameIsLookedUp()
{
    // The server listens on 127.0.0.1 alone: where "localhost" is ::1 first, that address is
    // refused and the next one tried.
    FaultHttpServer server;
    QVERIFY(server.listen());
    const QByteArray body = noise(200000, 4);
    server.serve(QStringLiteral("/App.zip"), body);
    const PackageFetchOutcome outcome =
        fetchPackage(QUrl(QStringLiteral("http://localhost:%1/App.zip").arg(server.port())), true,
                     transferTimeoutMs);
    QVERIFY(outcome.direct);
    QCOMPARE(outcome.error, 0);
    QVERIFY(outcome.body == body);
}

void tst_DirectHttpReply::ipv6AddressIsReached()
{
    CannedHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6",
                            QHostAddress::LocalHostIPv6);
    if (!server.isListening()) {
        QSKIP("no IPv6 loopback address here");
    }
    QCOMPARE(server.url().host(), QStringLiteral("::1"));
    const PackageFetchOutcome outcome = fetchPackage(server.url(), true, transferTimeoutMs);
    QCOMPARE(outcome.error, 0);
    QCOMPARE(outcome.body, QByteArray("v6"));
}

void tst_DirectHttpReply::busyReaderLeavesTheLoopItsTurns()
{
    // A server on a thread of its own keeps the socket full while this thread reads slowly,
    // so the socket is never found empty during the transfer.
    ServerThread serverThread;
    FaultHttpServer *server = serverThread.server;
    bool listening = false;
    QMetaObject::invokeMethod(
        server,
        [&] {
            listening = server->listen();
            server->serve(QStringLiteral("/App.zip"), noise(16 * 1024 * 1024, 2));
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(listening);

    QNetworkAccessManager manager;
    QObject owner;
    PackageReply *reply = sendPackageRequest(
        manager, QNetworkRequest(QUrl(server->url(QStringLiteral("/App.zip")))), &owner);
    qint64 received = 0;
    QObject::connect(reply, &PackageReply::readyRead, &owner, [&] {
        char buffer[64 * 1024];
        for (qint64 length; (length = reply->read(buffer, sizeof buffer)) > 0;) {
            received += length;
            QThread::usleep(500);
        }
    });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &owner, [&] { ++ticks; });
    timer.start(5);
    QSignalSpy finished(reply, &PackageReply::finished);
    QVERIFY(finished.wait(transferTimeoutMs));
    QCOMPARE(reply->error(), 0);
    QCOMPARE(received, qint64(16 * 1024 * 1024));
    // 256 reads of half a millisecond each: a loop held for the whole body sees no tick.
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
}

QTEST_GUILESS_MAIN(tst_DirectHttpReply)
#include "tst_directhttpreply.moc"
