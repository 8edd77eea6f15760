#include "applicationfolder.h"
#include "logcapture.h"
#include "logredaction.h"
#include "testport.h"
#include "zorvawebsocketserver.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QtEndian>

#include <memory>

namespace {

const int Timeout = 10000;

std::unique_ptr<QWebSocket> openClient(const QString &origin = QString())
{
    auto client = std::make_unique<QWebSocket>(origin);
    client->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(testServerPort())));
    return client;
}

bool waitConnected(QWebSocket &client)
{
    return QTest::qWaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; },
                           Timeout);
}

// A client that writes the handshake and frames itself, for what QWebSocket will not send:
// any Host header, a frame header that announces more than it delivers, a peer that stops
// reading.
class RawClient
{
public:
    // Returns the response's status line, or an empty text when the server gave none.
    QByteArray handshake(const QByteArray &hostLine)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, testServerPort());
        if (!m_socket.waitForConnected(Timeout))
            return {};
        m_socket.write("GET / HTTP/1.1\r\n" + hostLine +
                       "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n");
        const bool answered = QTest::qWaitFor(
            [&] { return m_socket.peek(4096).contains("\r\n\r\n") || !isOpen(); }, Timeout);
        if (!answered)
            return {};
        const QByteArray head = m_socket.peek(4096);
        const int end = head.indexOf("\r\n\r\n");
        if (end < 0)
            return {};
        m_socket.read(end + 4);
        return head.left(head.indexOf("\r\n"));
    }

    void sendFrameHeader(quint8 opcode, quint64 length)
    {
        QByteArray header(1, char(0x80 | opcode));
        if (length < 126) {
            header += char(0x80 | length);
        } else {
            header += char(0x80 | 127);
            header += QByteArray(8, '\0');
            qToBigEndian(length, header.data() + 2);
        }
        header += QByteArray(4, '\0'); // A zero mask leaves the payload as it is.
        m_socket.write(header);
    }

    void sendFrame(quint8 opcode, const QByteArray &payload)
    {
        sendFrameHeader(opcode, quint64(payload.size()));
        m_socket.write(payload);
    }

    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
};

struct Frame
{
    int opcode;
    QByteArray payload;
};

// Splits what the server sent (server frames are never masked).
QList<Frame> parseFrames(const QByteArray &data)
{
    QList<Frame> frames;
    int at = 0;
    while (at + 2 <= data.size()) {
        const int opcode = data.at(at) & 0x0F;
        quint64 length = quint8(data.at(at + 1)) & 0x7F;
        at += 2;
        if (length == 126) {
            length = qFromBigEndian<quint16>(data.constData() + at);
            at += 2;
        } else if (length == 127) {
            length = qFromBigEndian<quint64>(data.constData() + at);
            at += 8;
        }
        frames.append({opcode, data.mid(at, int(length))});
        at += int(length);
    }
    return frames;
}

} // namespace

class tst_ZorvaWebSocketServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void broadcastReachesEveryClient();
    void textFromAnyClientIsEmitted();
    void hugeMessageIsLoggedCut();
    void disconnectedClientIsDropped();
    void closingClientIsSkipped();
    void binaryMessageIsIgnored();
    void instanceIsRecreatedAfterDestruction();
    void takenPortIsReported();
    void origin_data();
    void origin();
    void hostHeader_data();
    void hostHeader();
    void messageSizeCap_data();
    void messageSizeCap();
    void oversizedFrameIsRefusedAtOnce();
    void unfinishedHandshakeTimesOut();
    void clientThatStopsReadingIsDropped();
    void connectionsBeyondTheCapAreRefused();

private:
    ZorvaWebSocketServer *m_server = nullptr;
    QTemporaryDir m_appFolder;
    std::unique_ptr<LogCapture> m_log;
};

void tst_ZorvaWebSocketServer::initTestCase()
{
    QVERIFY(m_appFolder.isValid());
    setApplicationFolderForTests(m_appFolder.path());
    ZorvaWebSocketServer::setPortForTests(testServerPort());
    // The server logs every message it sends and gets, some of them megabytes long.
    m_log = std::make_unique<LogCapture>(LogCapture::KeepDebugLines);
}

void tst_ZorvaWebSocketServer::cleanupTestCase()
{
    m_log.reset();
}

void tst_ZorvaWebSocketServer::init()
{
    m_log->clear();
    m_server = ZorvaWebSocketServer::instance();
    QVERIFY(m_server->startListen());
    QVERIFY(m_log->contains(QStringLiteral("start listen")));
}

void tst_ZorvaWebSocketServer::cleanup()
{
    delete ZorvaWebSocketServer::instance();
    m_server = nullptr;
}

void tst_ZorvaWebSocketServer::broadcastReachesEveryClient()
{
    QSignalSpy accepted(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerNewConnection);
    auto first = openClient();
    auto second = openClient();
    QVERIFY(waitConnected(*first));
    QVERIFY(waitConnected(*second));
    QCOMPARE(accepted.count(), 2);
    QCOMPARE(m_log->count(QStringLiteral("new connection")), 2);

    QSignalSpy firstReceived(first.get(), &QWebSocket::textMessageReceived);
    QSignalSpy secondReceived(second.get(), &QWebSocket::textMessageReceived);
    m_server->send(QStringLiteral("{\"classKey\":1,\"retCode\":1}"));
    QTRY_COMPARE_WITH_TIMEOUT(firstReceived.count(), 1, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(secondReceived.count(), 1, Timeout);
    QCOMPARE(firstReceived.first().first().toString(),
             QStringLiteral("{\"classKey\":1,\"retCode\":1}"));
    QCOMPARE(secondReceived.first().first().toString(),
             QStringLiteral("{\"classKey\":1,\"retCode\":1}"));
    QVERIFY(m_log->contains(QStringLiteral(" Send   \"{\\\"classKey\\\":1,\\\"retCode\\\":1}\"")));
}

void tst_ZorvaWebSocketServer::textFromAnyClientIsEmitted()
{
    QSignalSpy received(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerReceiveMessage);
    auto first = openClient();
    auto second = openClient();
    QVERIFY(waitConnected(*first));
    QVERIFY(waitConnected(*second));

    first->sendTextMessage(QStringLiteral("from first"));
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, Timeout);
    second->sendTextMessage(QStringLiteral("不是 JSON"));
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, Timeout);
    QCOMPARE(received.at(0).first().toString(), QStringLiteral("from first"));
    QCOMPARE(received.at(1).first().toString(), QStringLiteral("不是 JSON"));
    QVERIFY(m_log->contains(QStringLiteral("Recv  \"from first\"")));
    QVERIFY(m_log->contains(QStringLiteral("Recv  \"不是 JSON\"")));
}

// 16 MiB of control characters once made 100 MB of log and held every client for seconds.
void tst_ZorvaWebSocketServer::hugeMessageIsLoggedCut()
{
    QSignalSpy received(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerReceiveMessage);
    auto client = openClient();
    QVERIFY(waitConnected(*client));
    const int length = 15 * 1024 * 1024;

    client->sendTextMessage(QString(length, QChar(0x01)));

    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, Timeout);
    QCOMPARE(received.at(0).first().toString().size(), length);
    const QStringList logged = m_log->lines().filter(QRegularExpression("^Recv "));
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().endsWith(QString(" ... (%1 characters)\"").arg(length)),
             qPrintable(logged.first().right(80)));
    QVERIFY(logged.first().size() < 8 * MaxLoggedChars);
}

void tst_ZorvaWebSocketServer::disconnectedClientIsDropped()
{
    auto leaving = openClient();
    auto staying = openClient();
    QVERIFY(waitConnected(*leaving));
    QVERIFY(waitConnected(*staying));

    leaving->close();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("断开连接")), Timeout);
    QSignalSpy stayingReceived(staying.get(), &QWebSocket::textMessageReceived);
    m_server->send(QStringLiteral("after leave"));
    QTRY_COMPARE_WITH_TIMEOUT(stayingReceived.count(), 1, Timeout);

    // A client may come back any number of times.
    for (int i = 0; i < 3; ++i) {
        auto again = openClient();
        QVERIFY(waitConnected(*again));
        again->close();
        QTRY_COMPARE_WITH_TIMEOUT(m_log->count(QStringLiteral("断开连接")), 2 + i, Timeout);
    }
    m_server->send(QStringLiteral("still here"));
    QTRY_COMPARE_WITH_TIMEOUT(stayingReceived.count(), 2, Timeout);
}

void tst_ZorvaWebSocketServer::closingClientIsSkipped()
{
    RawClient slow;
    QCOMPARE(slow.handshake("Host: 127.0.0.1:39847\r\n"),
             QByteArray("HTTP/1.1 101 Switching Protocols"));
    // The slow client stops reading, so that the server's writes to it stay pending and its
    // closing handshake cannot finish.
    slow.socket().setReadBufferSize(4096);
    m_server->send(QString(24 * 1024 * 1024, QLatin1Char('x')));

    auto other = openClient();
    QVERIFY(waitConnected(*other));
    QSignalSpy otherReceived(other.get(), &QWebSocket::textMessageReceived);
    QSignalSpy received(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerReceiveMessage);
    slow.sendFrame(0x8, QByteArray("\x03\xe8", 2));
    QVERIFY(slow.socket().waitForBytesWritten(Timeout));
    // Two round trips through the server: the close frame, which reached it first, has been
    // handled by the time the second one is back.
    for (const QString &text : {QStringLiteral("sync 1"), QStringLiteral("sync 2")}) {
        other->sendTextMessage(text);
        QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty() && received.last().first() == text, Timeout);
    }

    m_server->send(QStringLiteral("while closing"));
    QTRY_COMPARE_WITH_TIMEOUT(otherReceived.count(), 1, Timeout);
    QVERIFY(!m_log->contains(QStringLiteral("断开连接")));

    QByteArray fromServer;
    QObject::connect(&slow.socket(), &QTcpSocket::readyRead,
                     [&] { fromServer += slow.socket().readAll(); });
    slow.socket().setReadBufferSize(0);
    fromServer += slow.socket().readAll();
    QTRY_VERIFY_WITH_TIMEOUT(!slow.isOpen(), Timeout);
    fromServer += slow.socket().readAll();
    const QList<Frame> frames = parseFrames(fromServer);
    QVERIFY(!frames.isEmpty());
    QCOMPARE(frames.last().opcode, 0x8);
    for (const Frame &frame : frames)
        QVERIFY(frame.payload != "while closing");
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("断开连接")), Timeout);

    m_server->send(QStringLiteral("after close"));
    QTRY_COMPARE_WITH_TIMEOUT(otherReceived.count(), 2, Timeout);
}

void tst_ZorvaWebSocketServer::binaryMessageIsIgnored()
{
    QSignalSpy received(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerReceiveMessage);
    auto client = openClient();
    QVERIFY(waitConnected(*client));
    client->sendBinaryMessage(QByteArray("{\"classKey\":255}"));
    client->sendTextMessage(QStringLiteral("text after binary"));
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, Timeout);
    QCOMPARE(received.first().first().toString(), QStringLiteral("text after binary"));
    QCOMPARE(m_log->lines().filter(QRegularExpression("^Recv ")).size(), 1);
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
}

void tst_ZorvaWebSocketServer::instanceIsRecreatedAfterDestruction()
{
    auto client = openClient();
    QVERIFY(waitConnected(*client));
    QPointer<ZorvaWebSocketServer> old(m_server);
    QSignalSpy clientGone(client.get(), &QWebSocket::disconnected);

    delete m_server;
    QVERIFY(old.isNull());
    QVERIFY(m_log->contains(QStringLiteral("delete websocket")));
    QTRY_COMPARE_WITH_TIMEOUT(clientGone.count(), 1, Timeout);

    m_server = ZorvaWebSocketServer::instance();
    QVERIFY(m_server);
    // The new instance does not listen until asked to.
    auto early = openClient();
    QTRY_COMPARE_WITH_TIMEOUT(early->state(), QAbstractSocket::UnconnectedState, Timeout);
    QVERIFY(m_server->startListen());
    auto late = openClient();
    QVERIFY(waitConnected(*late));
    QSignalSpy lateReceived(late.get(), &QWebSocket::textMessageReceived);
    m_server->send(QStringLiteral("new instance"));
    QTRY_COMPARE_WITH_TIMEOUT(lateReceived.count(), 1, Timeout);
}

void tst_ZorvaWebSocketServer::takenPortIsReported()
{
    delete m_server;
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, testServerPort()));
    m_log->clear();

    m_server = ZorvaWebSocketServer::instance();
    QVERIFY(!m_server->startListen());
    QVERIFY(m_log->contains(QStringLiteral("start listen")));
    QVERIFY2(
        m_log->containsStartingWith(QStringLiteral("listen failed  %1 \"").arg(testServerPort())),
        qPrintable(m_log->lines().join('\n')));
}

void tst_ZorvaWebSocketServer::origin_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("none") << QString() << true;
    QTest::newRow("null (sandboxed or file page)") << "null" << true;
    QTest::newRow("file page") << "file://" << true;
    QTest::newRow("localhost") << "http://localhost" << true;
    QTest::newRow("localhost with port") << "http://localhost:5173" << true;
    QTest::newRow("loopback address over https") << "https://127.0.0.1:8443" << true;
    QTest::newRow("upper-case localhost") << "HTTP://LOCALHOST:3000" << true;

    QTest::newRow("foreign site") << "https://evil.example" << false;
    QTest::newRow("foreign site on our port") << "http://evil.example:39847" << false;
    QTest::newRow("localhost as subdomain") << "http://localhost.evil.example" << false;
    QTest::newRow("loopback as subdomain") << "http://127.0.0.1.evil.example" << false;
    QTest::newRow("localhost as user name") << "http://localhost@evil.example" << false;
    QTest::newRow("other loopback address") << "http://127.0.0.2" << false;
    QTest::newRow("browser extension") << "chrome-extension://abcdef" << false;
    QTest::newRow("file as host name") << "http://file" << false;
}

void tst_ZorvaWebSocketServer::origin()
{
    QFETCH(QString, origin);
    QFETCH(bool, allowed);

    QSignalSpy accepted(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerNewConnection);
    auto client = openClient(origin);
    QSignalSpy connected(client.get(), &QWebSocket::connected);
    QSignalSpy disconnected(client.get(), &QWebSocket::disconnected);
    if (allowed) {
        QVERIFY(waitConnected(*client));
        QCOMPARE(accepted.count(), 1);
        QVERIFY(!m_log->containsStartingWith(QStringLiteral("refuse origin")));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, Timeout);
        QCOMPARE(connected.count(), 0);
        QCOMPARE(accepted.count(), 0);
        QVERIFY(!m_log->contains(QStringLiteral("new connection")));
        QVERIFY2(m_log->contains(QStringLiteral("refuse origin  \"%1\"").arg(origin)),
                 qPrintable(m_log->lines().join('\n')));
    }
}

void tst_ZorvaWebSocketServer::hostHeader_data()
{
    QTest::addColumn<QByteArray>("hostLine");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("address and port") << QByteArray("Host: 127.0.0.1:39847\r\n") << true;
    QTest::newRow("address") << QByteArray("Host: 127.0.0.1\r\n") << true;
    QTest::newRow("localhost and port") << QByteArray("Host: localhost:39847\r\n") << true;
    QTest::newRow("localhost") << QByteArray("Host: localhost\r\n") << true;
    QTest::newRow("upper-case localhost") << QByteArray("Host: LocalHost:39847\r\n") << true;

    QTest::newRow("rebound name") << QByteArray("Host: evil.example\r\n") << false;
    QTest::newRow("rebound name and port") << QByteArray("Host: evil.example:39847\r\n") << false;
    QTest::newRow("loopback as subdomain")
        << QByteArray("Host: 127.0.0.1.evil.example\r\n") << false;
    QTest::newRow("localhost as subdomain")
        << QByteArray("Host: localhost.evil.example:39847\r\n") << false;
    QTest::newRow("port without number") << QByteArray("Host: localhost:evil\r\n") << false;
    QTest::newRow("IPv6 loopback") << QByteArray("Host: [::1]:39847\r\n") << false;
    QTest::newRow("empty") << QByteArray("Host: \r\n") << false;
    QTest::newRow("missing") << QByteArray() << false;
}

void tst_ZorvaWebSocketServer::hostHeader()
{
    QFETCH(QByteArray, hostLine);
    QFETCH(bool, allowed);

    QSignalSpy accepted(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerNewConnection);
    QSignalSpy received(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerReceiveMessage);
    RawClient client;
    const QByteArray status = client.handshake(hostLine);
    client.sendFrame(0x1, "hello");
    if (allowed) {
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, Timeout);
        QCOMPARE(accepted.count(), 1);
        QVERIFY(client.isOpen());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!client.isOpen(), Timeout);
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(received.count(), 0);
    // A request without a usable Host header may already fail the handshake itself; one that
    // passed it is closed by the server, which says why.
    if (status == "HTTP/1.1 101 Switching Protocols") {
        const QString host = QString::fromLatin1(hostLine.mid(6).trimmed());
        QVERIFY2(m_log->contains(QStringLiteral("refuse host  \"%1\"").arg(host)),
                 qPrintable(m_log->lines().join('\n')));
    }
}

void tst_ZorvaWebSocketServer::messageSizeCap_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("delivered");

    QTest::newRow("1 MiB, several frames") << 1024 * 1024 << true;
    QTest::newRow("just under 16 MiB") << 16 * 1024 * 1024 - 1024 << true;
    QTest::newRow("17 MiB") << 17 * 1024 * 1024 << false;
}

void tst_ZorvaWebSocketServer::messageSizeCap()
{
    QFETCH(int, size);
    QFETCH(bool, delivered);

    QSignalSpy received(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerReceiveMessage);
    auto sender = openClient();
    auto bystander = openClient();
    QVERIFY(waitConnected(*sender));
    QVERIFY(waitConnected(*bystander));
    QSignalSpy senderGone(sender.get(), &QWebSocket::disconnected);

    sender->sendTextMessage(QString(size, QLatin1Char('m')));
    if (delivered) {
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, Timeout);
        QCOMPARE(received.first().first().toString().size(), size);
        QCOMPARE(sender->state(), QAbstractSocket::ConnectedState);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(senderGone.count(), 1, Timeout);
    QCOMPARE(received.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->containsStartingWith(QStringLiteral("message too large, client dropped ")), Timeout);

    // The server and the other client go on.
    QSignalSpy bystanderReceived(bystander.get(), &QWebSocket::textMessageReceived);
    m_server->send(QStringLiteral("after the drop"));
    QTRY_COMPARE_WITH_TIMEOUT(bystanderReceived.count(), 1, Timeout);
    bystander->sendTextMessage(QStringLiteral("bystander"));
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, Timeout);
}

void tst_ZorvaWebSocketServer::oversizedFrameIsRefusedAtOnce()
{
    RawClient client;
    QCOMPARE(client.handshake("Host: 127.0.0.1:39847\r\n"),
             QByteArray("HTTP/1.1 101 Switching Protocols"));
    // Announces 64 MiB and sends a few bytes: the server must not wait to buffer it all.
    client.sendFrameHeader(0x1, 64 * 1024 * 1024);
    client.socket().write("start");
    QTRY_VERIFY_WITH_TIMEOUT(!client.isOpen(), Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->containsStartingWith(QStringLiteral("message too large, client dropped ")), Timeout);
}

void tst_ZorvaWebSocketServer::unfinishedHandshakeTimesOut()
{
    // The client accepted first has its own timer run out first, and must be left alone.
    auto client = openClient();
    QVERIFY(waitConnected(*client));
    RawClient silent;
    silent.socket().connectToHost(QHostAddress::LocalHost, testServerPort());
    QVERIFY(silent.socket().waitForConnected(Timeout));
    silent.socket().write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");

    QTRY_VERIFY_WITH_TIMEOUT(!silent.isOpen(), ZorvaWebSocketServer::HandshakeTimeoutMs + Timeout);
    QVERIFY(m_log->containsStartingWith(QStringLiteral("handshake timeout ")));
    QCOMPARE(m_log->lines().filter(QStringLiteral("handshake timeout ")).size(), 1);
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    QSignalSpy received(client.get(), &QWebSocket::textMessageReceived);
    m_server->send(QStringLiteral("still served"));
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, Timeout);
}

// One such client once took Halvyn from 24 MB to 555 MB while the others waited.
void tst_ZorvaWebSocketServer::clientThatStopsReadingIsDropped()
{
    QSignalSpy connected(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerNewConnection);
    RawClient stalled;
    QCOMPARE(stalled.handshake("Host: 127.0.0.1\r\n"),
             QByteArray("HTTP/1.1 101 Switching Protocols"));
    stalled.socket().setReadBufferSize(4096);
    auto reader = openClient();
    QVERIFY(waitConnected(*reader));
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 2, Timeout);
    qint64 receivedBytes = 0;
    QObject::connect(reader.get(), &QWebSocket::textMessageReceived,
                     [&](const QString &text) { receivedBytes += text.size(); });
    const QString message(1024 * 1024, QLatin1Char('m'));
    const int messages = 48;

    for (int sent = 0; sent < messages; ++sent) {
        m_server->send(message);
        QTest::qWait(5);
    }

    QTRY_VERIFY_WITH_TIMEOUT(m_log->containsStartingWith("client does not read, dropped "),
                             Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(receivedBytes, qint64(messages) * message.size(), 4 * Timeout);
    // Gone from the clients: nothing more piles up for it.
    m_server->send(message);
    QCOMPARE(m_log->lines().filter(QRegularExpression("^client does not read, dropped ")).size(),
             1);
}

// At about a thousand connections the descriptors ran out and the accept loop spun.
void tst_ZorvaWebSocketServer::connectionsBeyondTheCapAreRefused()
{
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < ZorvaWebSocketServer::MaxConnections; ++i) {
        held.push_back(std::make_unique<RawClient>());
        QCOMPARE(held.back()->handshake("Host: 127.0.0.1\r\n"),
                 QByteArray("HTTP/1.1 101 Switching Protocols"));
    }
    QVERIFY(!m_log->containsStartingWith("too many connections, refused "));

    auto refused = openClient();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->containsStartingWith("too many connections, refused "),
                             Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(refused->state(), QAbstractSocket::UnconnectedState, Timeout);

    held.clear();
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(QStringLiteral("断开连接")),
                              ZorvaWebSocketServer::MaxConnections, Timeout);
    auto later = openClient();
    QVERIFY(waitConnected(*later));
}

QTEST_GUILESS_MAIN(tst_ZorvaWebSocketServer)

#include "tst_zorvawebsocketserver.moc"
