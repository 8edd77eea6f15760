#include "directhttpreply.h"
#include "faulthttpserver.h"
#include "packagefixture.h"
#include "packagereply.h"
#include "packagerequest.h"
#include "transferpolicy.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>
#include <memory>

using Framing = FaultHttpServer::Framing;
using Pacing = FaultHttpServer::Pacing;

namespace {

constexpr int transferTimeoutMs = 30000;

// Answers every request with the same bytes, whatever they are, and closes the connection.
class CannedHttpServer : public QObject
{
public:
    explicit CannedHttpServer(const QByteArray &answer) : m_answer(answer)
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
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/App.zip").arg(m_server.serverPort()));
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

// How one answer ended, as a transfer sees it.
struct Outcome
{
    bool direct = false;
    int finishedCount = 0;
    int error = -1;
    int status = 0;
    QByteArray body;
    QByteArray etag;
};

Outcome fetch(const QUrl &url, bool direct, const QByteArray &range = QByteArray())
{
    TransferLimits limits;
    limits.directHttp = direct;
    setTransferLimitsForTests(limits);
    QNetworkAccessManager manager;
    QObject owner;
    QNetworkRequest request(url);
    request.setRawHeader("Accept-Encoding", "identity");
    if (!range.isEmpty()) {
        request.setRawHeader("Range", range);
    }
    PackageReply *reply = sendPackageRequest(manager, request, &owner);
    Outcome outcome;
    outcome.direct = qobject_cast<DirectHttpReply *>(reply) != nullptr;
    const auto drain = [&] {
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        for (qint64 length; (length = reply->read(buffer.data(), buffer.size())) > 0;) {
            outcome.body += buffer.left(int(length));
        }
    };
    QObject::connect(reply, &PackageReply::readyRead, &owner, drain, Qt::QueuedConnection);
    QSignalSpy finished(reply, &PackageReply::finished);
    if (!QTest::qWaitFor([&] { return finished.count() > 0; }, transferTimeoutMs)) {
        return outcome;
    }
    drain();
    // A second report would end a transfer twice.
    QTest::qWait(20);
    outcome.finishedCount = finished.count();
    outcome.error = reply->error();
    outcome.status = reply->httpStatus();
    outcome.etag = reply->rawHeader("ETag");
    setTransferLimitsForTests();
    return outcome;
}

} // namespace

class tst_PackageReply : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void bothWaysAnswerAlike_data();
    void bothWaysAnswerAlike();
    void malformedAnswersAreRefused_data();
    void malformedAnswersAreRefused();
    void abortEndsTheAnswerOnce_data();
    void abortEndsTheAnswerOnce();
    void onlyPlainUnproxiedAddressesGoDirect_data();
    void onlyPlainUnproxiedAddressesGoDirect();
    void busyReaderLeavesTheLoopItsTurns();

private:
    std::unique_ptr<FaultHttpServer> m_server;
};

void tst_PackageReply::init()
{
    m_server = std::make_unique<FaultHttpServer>();
    QVERIFY(m_server->listen());
    m_server->setTrickle(4096, 1);
}

void tst_PackageReply::cleanup()
{
    setTransferLimitsForTests();
    m_server.reset();
}

void tst_PackageReply::bothWaysAnswerAlike_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<Framing>("framing");
    QTest::addColumn<Pacing>("pacing");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("expectedError");

    const int closed = QNetworkReply::RemoteHostClosedError;
    const auto row = [](const char *name, int status, Framing framing, Pacing pacing,
                        const QByteArray &range, int error) {
        QTest::newRow(name) << status << framing << pacing << range << error;
    };
    row("length", 200, Framing::ContentLength, Pacing::AtOnce, {}, 0);
    row("ends at close", 200, Framing::CloseDelimited, Pacing::AtOnce, {}, 0);
    row("chunked", 200, Framing::Chunked, Pacing::AtOnce, {}, 0);
    row("length, trickle", 200, Framing::ContentLength, Pacing::Trickle, {}, 0);
    row("chunked, trickle", 200, Framing::Chunked, Pacing::Trickle, {}, 0);
    row("length, cut mid-body", 200, Framing::ContentLength, Pacing::CloseAt, {}, closed);
    row("chunked, cut mid-body", 200, Framing::Chunked, Pacing::CloseAt, {}, closed);
    row("ends at close, cut mid-body", 200, Framing::CloseDelimited, Pacing::CloseAt, {}, 0);
    row("range honoured", 200, Framing::ContentLength, Pacing::AtOnce, "bytes=1000-", 0);
    for (const int status : {204, 301, 302, 304, 400, 401, 403, 404, 405, 409, 410, 416, 418, 429,
                             500, 501, 502, 503, 504}) {
        QTest::newRow(qPrintable(QStringLiteral("status %1").arg(status)))
            << status << Framing::ContentLength << Pacing::AtOnce << QByteArray() << -1;
    }
}

void tst_PackageReply::bothWaysAnswerAlike()
{
    QFETCH(int, status);
    QFETCH(Framing, framing);
    QFETCH(Pacing, pacing);
    QFETCH(QByteArray, range);
    QFETCH(int, expectedError);

    const QByteArray body = noise(300000, 5);
    const QString path = QStringLiteral("/App.zip");
    if (status == 200) {
        m_server->serve(path, body, framing, pacing, 100000);
        m_server->setRangeSupport(path, true);
        m_server->setValidators(path, "\"v7\"");
    } else {
        m_server->serveStatus(path, status, "refused");
    }
    const QUrl url(m_server->url(path));

    const Outcome direct = fetch(url, true, range);
    const Outcome qt = fetch(url, false, range);
    QVERIFY(direct.direct);
    QVERIFY(!qt.direct);
    QCOMPARE(direct.finishedCount, 1);
    QCOMPARE(qt.finishedCount, 1);
    QCOMPARE(direct.error, qt.error);
    QCOMPARE(direct.status, qt.status);
    QCOMPARE(direct.etag, qt.etag);
    // The server sees the same client either way.
    const QList<QByteArray> heads = m_server->requestHeads();
    QCOMPARE(heads.size(), 2);
    for (const QByteArray name : {"User-Agent", "Range", "Accept-Encoding", "Host"}) {
        QCOMPARE(FaultHttpServer::headerValue(heads.at(0), name),
                 FaultHttpServer::headerValue(heads.at(1), name));
    }
    if (status != 200) {
        return;
    }
    QCOMPARE(direct.error, expectedError);
    QCOMPARE(direct.body.size(), qt.body.size());
    QVERIFY(direct.body == qt.body);
    if (expectedError == 0 && pacing != Pacing::CloseAt) {
        QVERIFY(direct.body == (range.isEmpty() ? body : body.mid(1000)));
    }
}

void tst_PackageReply::malformedAnswersAreRefused_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("body");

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

void tst_PackageReply::malformedAnswersAreRefused()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, error);
    QFETCH(QByteArray, body);
    CannedHttpServer server(answer);
    const Outcome outcome = fetch(server.url(), true);
    QCOMPARE(outcome.finishedCount, 1);
    QCOMPARE(outcome.error, error);
    QCOMPARE(outcome.body, body);
}

void tst_PackageReply::abortEndsTheAnswerOnce_data()
{
    QTest::addColumn<bool>("direct");
    QTest::newRow("direct") << true;
    QTest::newRow("through Qt") << false;
}

void tst_PackageReply::abortEndsTheAnswerOnce()
{
    QFETCH(bool, direct);
    m_server->serve(QStringLiteral("/App.zip"), noise(100000, 1), Framing::ContentLength,
                    Pacing::StallAt, 50000);
    TransferLimits limits;
    limits.directHttp = direct;
    setTransferLimitsForTests(limits);
    QNetworkAccessManager manager;
    QObject owner;
    PackageReply *reply = sendPackageRequest(
        manager, QNetworkRequest(QUrl(m_server->url(QStringLiteral("/App.zip")))), &owner);
    QSignalSpy readyRead(reply, &PackageReply::readyRead);
    QSignalSpy finished(reply, &PackageReply::finished);
    QVERIFY(readyRead.wait(transferTimeoutMs));
    reply->abort();
    QTRY_COMPARE(finished.count(), 1);
    QTest::qWait(20);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(reply->error(), int(QNetworkReply::OperationCanceledError));
    QTRY_COMPARE(m_server->openConnectionCount(), 0);
}

void tst_PackageReply::onlyPlainUnproxiedAddressesGoDirect_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("proxied");
    QTest::addColumn<bool>("direct");

    QTest::newRow("http") << "http://127.0.0.1:1/App.zip" << false << true;
    QTest::newRow("upper-case HTTP") << "HTTP://127.0.0.1:1/App.zip" << false << true;
    QTest::newRow("host name") << "http://localhost:1/App.zip" << false << true;
    QTest::newRow("https") << "https://127.0.0.1:1/App.zip" << false << false;
    QTest::newRow("credentials") << "http://user:secret@127.0.0.1:1/App.zip" << false << false;
    // Qt sends nothing for loopback addresses through a proxy, so only another host shows it;
    // its request goes to the proxy on the loopback address.
    QTest::newRow("proxy set") << "http://192.0.2.1/App.zip" << true << false;
    QTest::newRow("proxy set, loopback host") << "http://127.0.0.1:1/App.zip" << true << true;
}

void tst_PackageReply::onlyPlainUnproxiedAddressesGoDirect()
{
    QFETCH(QString, url);
    QFETCH(bool, proxied);
    QFETCH(bool, direct);
    if (proxied) {
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1));
    }
    QNetworkAccessManager manager;
    QObject owner;
    PackageReply *reply = sendPackageRequest(manager, QNetworkRequest(QUrl(url)), &owner);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QCOMPARE(qobject_cast<DirectHttpReply *>(reply) != nullptr, direct);
}

void tst_PackageReply::busyReaderLeavesTheLoopItsTurns()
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

QTEST_GUILESS_MAIN(tst_PackageReply)
#include "tst_packagereply.moc"
