/*
 * Tests the ZorvaWebSocketServer singleton against real sockets on the test port: it must
 * broadcast and receive text, write the log lines captured by LogCapture, and keep its limits. Its
 * handshake gate judges the Host header, the Origin, the peer process and a console token kept in
 * a file in the application folder. The peer process is supplied by a FakePeerFinder installed as
 * the current PeerProcessFinder, or, when none is set, found by the system. QWebSocket clients
 * cover ordinary use. RawClient writes handshakes and frames by hand for traffic QWebSocket will
 * not produce, and parseFrames splits the bytes the server sends back. initTestCase() sets the
 * folder, port and log capture once; init() starts a fresh instance listening; cleanup() deletes
 * it and drops any fake finder.
 */
#include "applicationfolder.h"
#include "consoletoken.h"
#include "handshakegate.h"
#include "logcapture.h"
#include "logredaction.h"
#include "peerprocessfinder.h"
#include "testport.h"
#include "zorvawebsocketserver.h"

#include <QCoreApplication>
#include <QFile>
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

// Milliseconds allowed for each wait in this file; some cases add to it or multiply it.
const int Timeout = 10000;

// A client without origin sends no Origin header, as native clients do.
std::unique_ptr<QWebSocket> openClient(const QString &origin = QString(),
                                       const QString &query = QString())
{
    // QWebSocket takes the origin as its first argument; an empty origin sends no Origin header.
    auto client = std::make_unique<QWebSocket>(origin);
    QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(testServerPort()));
    // The query is how the console token is passed, as token=... on the request path.
    if (!query.isEmpty())
        url.setQuery(query);
    // open() returns at once, and callers wait for the state they expect.
    client->open(url);
    return client;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file yields an empty array, which consoleToken() turns into an empty
    // string.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Stands in for the system's answer to "who is at the other end", and notes the question.
class FakePeerFinder : public PeerProcessFinder
{
public:
    // The arguments are recorded so that a test can check which connection the server asked about.
    // The fields are mutable because find() is a const override.
    PeerProcess find(const QHostAddress &peerAddress, quint16 peerPort,
                     const QHostAddress &localAddress, quint16 localPort) const override
    {
        m_askedPeerAddress = peerAddress;
        m_askedPeerPort = peerPort;
        m_askedLocalAddress = localAddress;
        m_askedLocalPort = localPort;
        return m_peer;
    }

    // Returned as it is for every connection asked about.
    PeerProcess m_peer;
    mutable QHostAddress m_askedPeerAddress;
    mutable quint16 m_askedPeerPort = 0;
    mutable QHostAddress m_askedLocalAddress;
    mutable quint16 m_askedLocalPort = 0;
};

bool waitConnected(QWebSocket &client)
{
    // Returns false when the client is not connected within Timeout, as happens when the server
    // refuses it.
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
        // The test fails only on the returned status, so a connection that does not open gives an
        // empty status.
        m_socket.connectToHost(QHostAddress::LocalHost, testServerPort());
        if (!m_socket.waitForConnected(Timeout))
            return {};
        // hostLine is put in verbatim, so a test can leave the Host header out, send it twice or
        // give it any value.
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
        // Only the head is consumed, so frame bytes that came in the same read stay in the buffer.
        m_socket.read(end + 4);
        // The status line runs up to the first CRLF, for example HTTP/1.1 101 Switching Protocols.
        return head.left(head.indexOf("\r\n"));
    }

    void sendFrameHeader(quint8 opcode, quint64 length)
    {
        // Sets FIN on the opcode, so each frame is a whole message.
        QByteArray header(1, char(0x80 | opcode));
        // A length below 126 fits in the second byte with the mask bit. Larger lengths use marker
        // 127 and a 64-bit big-endian length; the 16-bit form is never used. For 64 MiB the header
        // is 0x81, 0xFF, then eight length bytes.
        if (length < 126) {
            header += char(0x80 | length);
        } else {
            header += char(0x80 | 127);
            // Eight zero bytes are made room for first; qToBigEndian then writes the length over
            // them, starting at offset 2.
            header += QByteArray(8, '\0');
            qToBigEndian(length, header.data() + 2);
        }
        header += QByteArray(4, '\0'); // A zero mask leaves the payload as it is.
        m_socket.write(header);
    }

    void sendFrame(quint8 opcode, const QByteArray &payload)
    {
        // The payload is written unchanged because the mask announced in the header is all zero.
        sendFrameHeader(opcode, quint64(payload.size()));
        m_socket.write(payload);
    }

    // Connected state only; a socket still connecting or closing counts as not open.
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
};

struct Frame
{
    // The low four bits of the first byte, for example 0x8 for close.
    int opcode;
    QByteArray payload;
};

// Splits what the server sent (server frames are never masked).
QList<Frame> parseFrames(const QByteArray &data)
{
    QList<Frame> frames;
    int at = 0;
    // Stops when fewer than two bytes are left, so a trailing partial header is ignored.
    while (at + 2 <= data.size()) {
        const int opcode = data.at(at) & 0x0F;
        // The mask bit is dropped, since frames from the server carry no mask.
        quint64 length = quint8(data.at(at + 1)) & 0x7F;
        at += 2;
        // Marker 126 means a 16-bit length follows and 127 a 64-bit length, both big-endian.
        if (length == 126) {
            length = qFromBigEndian<quint16>(data.constData() + at);
            at += 2;
        } else if (length == 127) {
            length = qFromBigEndian<quint64>(data.constData() + at);
            at += 8;
        }
        // mid() clips at the end of the data, so a last frame that has not fully arrived gives a
        // shorter payload.
        frames.append({opcode, data.mid(at, int(length))});
        at += int(length);
    }
    return frames;
}

} // namespace

// Lets PeerProcess::User values be stored in a QTest data column.
Q_DECLARE_METATYPE(PeerProcess::User)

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
    void handshakeRule_data();
    void handshakeRule();
    void finderIsAskedAboutTheConnection();
    void realPeerIsThisTest();
    void consoleTokenFileIsOwnerOnly();
    void consoleTokenAcrossRestarts_data();
    void consoleTokenAcrossRestarts();
    void consoleTokenIsNeverLogged();
    void requestHeadInPiecesIsJudgedWhole();
    void endlessRequestHeadIsRefused();
    void hostHeader_data();
    void hostHeader();
    void messageSizeCap_data();
    void messageSizeCap();
    void oversizedFrameIsRefusedAtOnce();
    void unfinishedHandshakeTimesOut();
    void clientThatStopsReadingIsDropped();
    void connectionsBeyondTheCapAreRefused();
    void pingIsAnswered();
    void protocolFaultDropsTheClient_data();
    void protocolFaultDropsTheClient();
    void requestForNoWebSocketGets400();

private:
    // The token as the server stored it, or empty when the file is missing.
    QString consoleToken() const;

    // Points at the singleton without owning it. Tests delete it through this pointer or through
    // instance().
    ZorvaWebSocketServer *m_server = nullptr;
    // One folder for the whole run, so the console token file carries over from one server
    // instance to the next unless a case damages it.
    QTemporaryDir m_appFolder;
    // Lives for the whole run; init() clears it so each test sees only its own lines.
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
    // The log is cleared before startListen(), so the check for "start listen" refers to this
    // instance.
    m_log->clear();
    m_server = ZorvaWebSocketServer::instance();
    QVERIFY(m_server->startListen());
    QVERIFY(m_log->contains(QStringLiteral("start listen")));
}

void tst_ZorvaWebSocketServer::cleanup()
{
    // instance() returns whatever instance is current, including one a test created after deleting
    // the first, and that is the one deleted.
    delete ZorvaWebSocketServer::instance();
    m_server = nullptr;
    // Later tests then get the system's own peer lookup again, which realPeerIsThisTest relies on.
    PeerProcessFinder::setCurrent(nullptr);
}

QString tst_ZorvaWebSocketServer::consoleToken() const
{
    return QString::fromLatin1(readFile(m_appFolder.filePath(ConsoleToken::FileName)));
}

void tst_ZorvaWebSocketServer::broadcastReachesEveryClient()
{
    QSignalSpy accepted(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerNewConnection);
    auto first = openClient();
    auto second = openClient();
    QVERIFY(waitConnected(*first));
    QVERIFY(waitConnected(*second));
    // Each accepted client emits the signal once and logs one "new connection" line.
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
    // The logged text is quoted with its inner quotes escaped.
    QVERIFY(m_log->contains(QStringLiteral(" Send   \"{\\\"classKey\\\":1,\\\"retCode\\\":1}\"")));
}

void tst_ZorvaWebSocketServer::textFromAnyClientIsEmitted()
{
    QSignalSpy received(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerReceiveMessage);
    auto first = openClient();
    auto second = openClient();
    QVERIFY(waitConnected(*first));
    QVERIFY(waitConnected(*second));

    // Text is passed on as it is, without JSON parsing, and in order of arrival across clients.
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
    // 15 MiB is under the 16 MiB cap, so the message is delivered whole.
    const int length = 15 * 1024 * 1024;

    client->sendTextMessage(QString(length, QChar(0x01)));

    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, Timeout);
    QCOMPARE(received.at(0).first().toString().size(), length);
    const QStringList logged = m_log->lines().filter(QRegularExpression("^Recv "));
    QCOMPARE(logged.size(), 1);
    // Only the log line is shortened: it ends with the full character count. The bound of 8 *
    // MaxLoggedChars leaves room for escaped control characters.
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
    // This log line is the server's record of a client going away; the cases count it.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("断开连接")), Timeout);
    QSignalSpy stayingReceived(staying.get(), &QWebSocket::textMessageReceived);
    m_server->send(QStringLiteral("after leave"));
    QTRY_COMPARE_WITH_TIMEOUT(stayingReceived.count(), 1, Timeout);

    // A client may come back any number of times.
    for (int i = 0; i < 3; ++i) {
        auto again = openClient();
        QVERIFY(waitConnected(*again));
        again->close();
        // Trace for i = 0: the first client that left plus this one make 2 lines, and each later
        // round adds one.
        QTRY_COMPARE_WITH_TIMEOUT(m_log->count(QStringLiteral("断开连接")), 2 + i, Timeout);
    }
    m_server->send(QStringLiteral("still here"));
    QTRY_COMPARE_WITH_TIMEOUT(stayingReceived.count(), 2, Timeout);
}

void tst_ZorvaWebSocketServer::closingClientIsSkipped()
{
    RawClient slow;
    // Any numeric port in the Host header is accepted, so this fixed number does not have to match
    // the test port.
    QCOMPARE(slow.handshake("Host: 127.0.0.1:39847\r\n"),
             QByteArray("HTTP/1.1 101 Switching Protocols"));
    // The slow client stops reading, so that the server's writes to it stay pending and its
    // closing handshake cannot finish.
    slow.socket().setReadBufferSize(4096);
    // 24 MiB to a client reading at most 4096 bytes keeps the server's write queue full.
    m_server->send(QString(24 * 1024 * 1024, QLatin1Char('x')));

    auto other = openClient();
    QVERIFY(waitConnected(*other));
    QSignalSpy otherReceived(other.get(), &QWebSocket::textMessageReceived);
    QSignalSpy received(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerReceiveMessage);
    // A close frame with a two-byte status payload; the server starts closing but cannot finish
    // while its writes are stuck.
    slow.sendFrame(0x8, QByteArray("\x03\xe8", 2));
    QVERIFY(slow.socket().waitForBytesWritten(Timeout));
    // Two round trips through the server: the close frame, which reached it first, has been
    // handled by the time the second one is back.
    for (const QString &text : {QStringLiteral("sync 1"), QStringLiteral("sync 2")}) {
        other->sendTextMessage(text);
        QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty() && received.last().first() == text, Timeout);
    }

    // Sent while the slow client is closing: only the other client may get it, and no disconnect
    // has been logged yet.
    m_server->send(QStringLiteral("while closing"));
    QTRY_COMPARE_WITH_TIMEOUT(otherReceived.count(), 1, Timeout);
    QVERIFY(!m_log->contains(QStringLiteral("断开连接")));

    QByteArray fromServer;
    // Collects everything the server sends from here on, including bytes that arrive just before
    // the socket closes.
    QObject::connect(&slow.socket(), &QTcpSocket::readyRead,
                     [&] { fromServer += slow.socket().readAll(); });
    // Lifting the buffer limit lets the pending 24 MiB drain, so the closing handshake can finish.
    slow.socket().setReadBufferSize(0);
    fromServer += slow.socket().readAll();
    QTRY_VERIFY_WITH_TIMEOUT(!slow.isOpen(), Timeout);
    fromServer += slow.socket().readAll();
    const QList<Frame> frames = parseFrames(fromServer);
    QVERIFY(!frames.isEmpty());
    // The last frame is the server's close, and no frame carries the text sent during the close.
    QCOMPARE(frames.last().opcode, 0x8);
    for (const Frame &frame : frames)
        QVERIFY(frame.payload != "while closing");
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("断开连接")), Timeout);

    // Once the slow client is gone, broadcasts still reach the remaining client.
    m_server->send(QStringLiteral("after close"));
    QTRY_COMPARE_WITH_TIMEOUT(otherReceived.count(), 2, Timeout);
}

void tst_ZorvaWebSocketServer::binaryMessageIsIgnored()
{
    QSignalSpy received(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerReceiveMessage);
    auto client = openClient();
    QVERIFY(waitConnected(*client));
    // The binary message is neither emitted nor logged, and the connection stays open, so the text
    // after it is the only message.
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
    // QPointer turns null once the object is deleted, which shows that delete really destroyed the
    // singleton.
    QVERIFY(old.isNull());
    QVERIFY(m_log->contains(QStringLiteral("delete websocket")));
    QTRY_COMPARE_WITH_TIMEOUT(clientGone.count(), 1, Timeout);

    m_server = ZorvaWebSocketServer::instance();
    QVERIFY(m_server);
    // The new instance does not listen until asked to.
    auto early = openClient();
    // The new instance refuses connections until startListen() is called, so this client ends up
    // unconnected.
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
    // Another server holding the port makes startListen() return false.
    QVERIFY(squatter.listen(QHostAddress::LocalHost, testServerPort()));
    m_log->clear();

    m_server = ZorvaWebSocketServer::instance();
    QVERIFY(!m_server->startListen());
    QVERIFY(m_log->contains(QStringLiteral("start listen")));
    QVERIFY2(
        m_log->containsStartingWith(QStringLiteral("listen failed  %1 \"").arg(testServerPort())),
        qPrintable(m_log->lines().join('\n')));
}

void tst_ZorvaWebSocketServer::handshakeRule_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<PeerProcess::User>("user");
    // Relative to the application folder; absolute paths are taken as they are.
    QTest::addColumn<QString>("executable");
    // "right" stands for the token in the console-token file.
    QTest::addColumn<QString>("token");
    // Empty means the connection must be accepted; otherwise the exact single refusal line
    // expected in the log. "%1" is replaced with the application folder.
    QTest::addColumn<QString>("refusal");

    const auto same = PeerProcess::User::Same;
    const auto other = PeerProcess::User::Other;
    const auto unknown = PeerProcess::User::Unknown;
    const QString browser = QStringLiteral("/usr/lib/chromium/chromium");
    const QString frontEnd = QStringLiteral("Zorva Quellan Hub.exe");

    // A client with no origin, run by the same user, is accepted whatever its executable. A peer
    // of another user, or one that cannot be traced, is refused whatever its origin or token.
    QTest::newRow("native client")
        << QString() << same << "/usr/bin/python3" << QString() << QString();
    QTest::newRow("native client of another user")
        << QString() << other << "/usr/bin/python3" << QString()
        << "refuse peer of another user  \"\" peer \"/usr/bin/python3\"";
    QTest::newRow("native client not traced")
        << QString() << unknown << QString() << QString() << "refuse untraced peer  \"\" peer \"\"";

    // With an origin, the peer is accepted when its executable lies inside the application folder,
    // as for the null and localhost origins here.
    QTest::newRow("front end with an origin")
        << "null" << same << frontEnd << QString() << QString();
    QTest::newRow("front end page on localhost")
        << "http://localhost:5173" << same << "ui/front end" << QString() << QString();
    QTest::newRow("front end of another user")
        << "null" << other << frontEnd << QString()
        << "refuse peer of another user  \"null\" peer \"%1/Zorva Quellan Hub.exe\"";

    QTest::newRow("sandboxed frame or file page")
        << "null" << same << browser << QString()
        << "refuse origin  \"null\" without console token, peer \"" + browser + "\"";
    QTest::newRow("file page") << "file://" << same << browser << QString()
                               << "refuse origin  \"file://\" without console token, peer \"" +
                                      browser + "\"";
    QTest::newRow("page on a loopback web server")
        << "http://127.0.0.1:8000" << same << browser << QString()
        << "refuse origin  \"http://127.0.0.1:8000\" without console token, peer \"" + browser +
               "\"";
    QTest::newRow("foreign site") << "https://evil.example" << same << browser << QString()
                                  << "refuse origin  \"https://evil.example\" without console "
                                     "token, peer \"" +
                                         browser + "\"";
    QTest::newRow("browser of another user")
        << "null" << other << browser << "right"
        << "refuse peer of another user  \"null\" peer \"" + browser + "\"";
    QTest::newRow("page not traced") << "null" << unknown << QString() << "right"
                                     << "refuse untraced peer  \"null\" peer \"\"";
    // A sibling folder whose name starts with the folder path, the folder itself, and a path that
    // leaves it through .. are all outside it.
    QTest::newRow("next to the application folder")
        << "null" << same << "%1-evil/Zorva Quellan Hub.exe" << QString()
        << "refuse origin  \"null\" without console token, peer \"%1-evil/Zorva Quellan "
           "Hub.exe\"";
    QTest::newRow("the application folder itself")
        << "null" << same << "%1" << QString()
        << "refuse origin  \"null\" without console token, peer \"%1\"";
    QTest::newRow("out of the folder by ..")
        << "null" << same << "%1/../chromium" << QString()
        << "refuse origin  \"null\" without console token, peer \"%1/../chromium\"";

    // The right token lets any same-user peer with an origin connect. A wrong or shortened token
    // is logged as wrong, while an empty token counts as none.
    QTest::newRow("console with the token") << "null" << same << browser << "right" << QString();
    QTest::newRow("console with a wrong token")
        << "null" << same << browser << "0123456789abcdef0123456789abcdef"
        << "refuse origin  \"null\" with a wrong console token, peer \"" + browser + "\"";
    QTest::newRow("console with the token cut short")
        << "null" << same << browser << "right-cut"
        << "refuse origin  \"null\" with a wrong console token, peer \"" + browser + "\"";
    QTest::newRow("console with an empty token")
        << "null" << same << browser << ""
        << "refuse origin  \"null\" without console token, peer \"" + browser + "\"";
}

void tst_ZorvaWebSocketServer::handshakeRule()
{
    QFETCH(QString, origin);
    QFETCH(PeerProcess::User, user);
    QFETCH(QString, executable);
    QFETCH(QString, token);
    QFETCH(QString, refusal);
    const QString folder = m_appFolder.path();
    // "%1" is filled with the folder, a relative path is put under it, and an absolute or empty
    // path is kept as it is.
    if (executable.contains(QLatin1String("%1")))
        executable = executable.arg(folder);
    else if (!executable.isEmpty() && !executable.startsWith(QLatin1Char('/')))
        executable = folder + QLatin1Char('/') + executable;
    refusal = refusal.contains(QLatin1String("%1")) ? refusal.arg(folder) : refusal;
    // "right" becomes the stored token and "right-cut" its first 32 characters.
    if (token == QLatin1String("right"))
        token = consoleToken();
    else if (token == QLatin1String("right-cut"))
        token = consoleToken().left(32);
    // startListen() in init() has written the token file, so "right" rows compare against a real
    // token.
    QVERIFY(!consoleToken().isEmpty());
    FakePeerFinder finder;
    finder.m_peer.user = user;
    finder.m_peer.executable = executable;
    PeerProcessFinder::setCurrent(&finder);

    QSignalSpy accepted(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerNewConnection);
    // A null token sends no query, while the empty string of the last row sends token= with no
    // value.
    auto client = openClient(origin, token.isNull() ? QString() : "token=" + token);
    QSignalSpy connected(client.get(), &QWebSocket::connected);
    QSignalSpy disconnected(client.get(), &QWebSocket::disconnected);
    if (refusal.isEmpty()) {
        QVERIFY(waitConnected(*client));
        QCOMPARE(accepted.count(), 1);
        // An accepted connection leaves no refusal line at all.
        QVERIFY(!m_log->containsStartingWith(QStringLiteral("refuse ")));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, Timeout);
    // Disconnected without ever being connected: the refusal came during the handshake.
    QCOMPARE(connected.count(), 0);
    QCOMPARE(accepted.count(), 0);
    QVERIFY(!m_log->contains(QStringLiteral("new connection")));
    // Exactly one refusal line, and it must equal the expected text.
    QVERIFY2(m_log->lines().filter(QStringLiteral("refuse ")) == QStringList{refusal},
             qPrintable(m_log->lines().join('\n')));
}

void tst_ZorvaWebSocketServer::finderIsAskedAboutTheConnection()
{
    FakePeerFinder finder;
    finder.m_peer.user = PeerProcess::User::Same;
    PeerProcessFinder::setCurrent(&finder);
    auto client = openClient();
    QVERIFY(waitConnected(*client));
    // The peer is the client's own end of the connection, and the local side is the server's
    // loopback address and port.
    QCOMPARE(finder.m_askedPeerPort, client->localPort());
    QCOMPARE(finder.m_askedPeerAddress, client->localAddress());
    QCOMPARE(finder.m_askedLocalPort, testServerPort());
    QCOMPARE(finder.m_askedLocalAddress, QHostAddress(QHostAddress::LocalHost));
}

void tst_ZorvaWebSocketServer::realPeerIsThisTest()
{
    // The system's own answer: this test runs under our user, outside the application folder.
    auto native = openClient();
    QVERIFY(waitConnected(*native));
    auto page = openClient(QStringLiteral("null"));
    QSignalSpy pageGone(page.get(), &QWebSocket::disconnected);
    QTRY_COMPARE_WITH_TIMEOUT(pageGone.count(), 1, Timeout);
    // With the system's lookup, the peer is this test's own executable, which is outside the
    // application folder, so an origin without a token is refused.
    QVERIFY2(m_log->contains(QStringLiteral("refuse origin  \"null\" without console token, peer "
                                            "\"%1\"")
                                 .arg(QCoreApplication::applicationFilePath())),
             qPrintable(m_log->lines().join('\n')));
    // The same process gets in when it gives the token.
    auto console = openClient(QStringLiteral("null"), "token=" + consoleToken());
    QVERIFY(waitConnected(*console));
}

void tst_ZorvaWebSocketServer::consoleTokenFileIsOwnerOnly()
{
    const QString path = m_appFolder.filePath(ConsoleToken::FileName);
    const QString first = consoleToken();
    // 256 bits in hexadecimal.
    QVERIFY2(QRegularExpression("^[0-9a-f]{64}$").match(first).hasMatch(), qPrintable(first));
    // Qt also reports ReadUser and WriteUser for a file the current user owns, so those are masked
    // out. What remains must be owner read and write only.
    QCOMPARE(QFile(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
}

void tst_ZorvaWebSocketServer::consoleTokenAcrossRestarts_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("kept");
    QTest::newRow("sound file") << "" << true;
    QTest::newRow("readable by others") << "chmod" << false;
    QTest::newRow("cut short") << "cut" << false;
    QTest::newRow("a link to a file") << "link" << false;
    QTest::newRow("removed") << "remove" << false;
}

// An open console reconnects after a restart only while its token holds; a token that others
// could have read, or that is not whole, is replaced, and the old one refused.
void tst_ZorvaWebSocketServer::consoleTokenAcrossRestarts()
{
    QFETCH(QString, damage);
    QFETCH(bool, kept);
    const QString path = m_appFolder.filePath(ConsoleToken::FileName);
    const QString first = consoleToken();
    // Each row damages the file in one way before the restart: other-read permission added,
    // content cut to 40 characters, the file replaced by a symlink, or the file removed.
    if (damage == "chmod") {
        QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadOther));
    } else if (damage == "cut") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(first.left(40).toLatin1()), qint64(40));
    } else if (damage == "link") {
        const QString target = m_appFolder.filePath("elsewhere");
        QVERIFY(QFile::rename(path, target));
        QVERIFY(QFile::link(target, path));
    } else if (damage == "remove") {
        QVERIFY(QFile::remove(path));
    }

    delete m_server;
    m_server = ZorvaWebSocketServer::instance();
    QVERIFY(m_server->startListen());
    const QString second = consoleToken();
    // A replaced token has the same length, and only the sound file keeps the old one.
    QCOMPARE(second.size(), first.size());
    QCOMPARE(second == first, kept);
    // Whether the file was kept or replaced, it is owner-only after the restart.
    QCOMPARE(QFile(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);

    if (!kept) {
        // The old token is refused when it was replaced.
        auto stale = openClient(QStringLiteral("null"), "token=" + first);
        QSignalSpy staleGone(stale.get(), &QWebSocket::disconnected);
        QTRY_COMPARE_WITH_TIMEOUT(staleGone.count(), 1, Timeout);
    }
    auto fresh = openClient(QStringLiteral("null"), "token=" + second);
    QVERIFY(waitConnected(*fresh));
}

void tst_ZorvaWebSocketServer::consoleTokenIsNeverLogged()
{
    const QString token = consoleToken();
    QVERIFY(!token.isEmpty());
    auto right = openClient(QStringLiteral("null"), "token=" + token);
    QVERIFY(waitConnected(*right));
    // A wrong token that shares its first half with the right one.
    auto wrong = openClient(QStringLiteral("null"), "token=" + token.left(32) + "x");
    QSignalSpy wrongGone(wrong.get(), &QWebSocket::disconnected);
    QTRY_COMPARE_WITH_TIMEOUT(wrongGone.count(), 1, Timeout);
    right->sendTextMessage(QStringLiteral("after the token"));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("Recv  \"after the token\"")), Timeout);

    QVERIFY(m_log->containsStartingWith(QStringLiteral("refuse origin ")));
    // No log line holds even the first 32 characters, which the refused token shares with the
    // right one.
    for (const QString &line : m_log->lines())
        QVERIFY2(!line.contains(token.left(32)), qPrintable(line));
}

void tst_ZorvaWebSocketServer::requestHeadInPiecesIsJudgedWhole()
{
    QSignalSpy accepted(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerNewConnection);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, testServerPort());
    QVERIFY(socket.waitForConnected(Timeout));
    // Turning off write coalescing, together with the per-piece wait, makes the server get the
    // head in many small reads; it must judge only the whole head.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The token in the query with Origin null makes an acceptable request, so a 101 shows the head
    // was put together correctly.
    const QByteArray head = "GET /?token=" + consoleToken().toLatin1() +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nOrigin: null\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n";
    // Each piece reaches the server on its own before the next is sent.
    for (int at = 0; at < head.size(); at += 40) {
        socket.write(head.mid(at, 40));
        QVERIFY(socket.waitForBytesWritten(Timeout));
        QTest::qWait(0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(socket.peek(64).startsWith("HTTP/1.1 101 "), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, Timeout);
}

void tst_ZorvaWebSocketServer::endlessRequestHeadIsRefused()
{
    RawClient client;
    client.socket().connectToHost(QHostAddress::LocalHost, testServerPort());
    QVERIFY(client.socket().waitForConnected(Timeout));
    client.socket().write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // The head never ends, since there is no blank line. Once it exceeds MaxRequestHeadSize the
    // server answers 403 and closes.
    client.socket().write(QByteArray(HandshakeGate::MaxRequestHeadSize, 'x'));
    QTRY_VERIFY_WITH_TIMEOUT(client.socket().peek(64).startsWith("HTTP/1.1 403 Forbidden"),
                             Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(!client.isOpen(), Timeout);
    QVERIFY(m_log->containsStartingWith(QStringLiteral("refuse request head too large ")));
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
    QTest::newRow("twice") << QByteArray("Host: 127.0.0.1\r\nHost: evil.example\r\n") << false;
}

void tst_ZorvaWebSocketServer::hostHeader()
{
    QFETCH(QByteArray, hostLine);
    QFETCH(bool, allowed);

    QSignalSpy accepted(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerNewConnection);
    QSignalSpy received(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerReceiveMessage);
    RawClient client;
    const QByteArray status = client.handshake(hostLine);
    // A text frame is sent whatever the status, so a refused connection is also shown to deliver
    // nothing.
    client.sendFrame(0x1, "hello");
    if (allowed) {
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, Timeout);
        QCOMPARE(accepted.count(), 1);
        QVERIFY(client.isOpen());
        return;
    }
    // Refused before the handshake completes, so that no page sees the channel open.
    QCOMPARE(status, QByteArray("HTTP/1.1 403 Forbidden"));
    QTRY_VERIFY_WITH_TIMEOUT(!client.isOpen(), Timeout);
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(received.count(), 0);
    // Host headers given twice are judged together.
    const QString host =
        QString::fromLatin1(QByteArray(hostLine).replace("\r\nHost: ", ", ").mid(6).trimmed());
    QVERIFY2(m_log->contains(QStringLiteral("refuse host  \"%1\" peer \"%2\"")
                                 .arg(host, QCoreApplication::applicationFilePath())),
             qPrintable(m_log->lines().join('\n')));
}

void tst_ZorvaWebSocketServer::messageSizeCap_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("delivered");

    // Sizes are counted in characters, and the cap falls between the last two rows.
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
    // A message over the cap drops the sender without emitting anything, and logs the drop.
    QTRY_COMPARE_WITH_TIMEOUT(senderGone.count(), 1, Timeout);
    QCOMPARE(received.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->containsStartingWith(QStringLiteral("message too large, client dropped ")), Timeout);

    // The server and the other client go on.
    QSignalSpy bystanderReceived(bystander.get(), &QWebSocket::textMessageReceived);
    m_server->send(QStringLiteral("after the drop"));
    QTRY_COMPARE_WITH_TIMEOUT(bystanderReceived.count(), 1, Timeout);
    bystander->sendTextMessage(QStringLiteral("bystander"));
    // The count reaches 1 only with the bystander's text, because the oversized message was never
    // counted.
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

    // The client sends an unfinished head and then nothing. The wait allows HandshakeTimeoutMs
    // plus Timeout for the timer to fire.
    QTRY_VERIFY_WITH_TIMEOUT(!silent.isOpen(), ZorvaWebSocketServer::HandshakeTimeoutMs + Timeout);
    QVERIFY(m_log->containsStartingWith(QStringLiteral("handshake timeout ")));
    // Exactly one timeout line, so the connected client was not affected.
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
    // The stalled client's buffer is capped at 4096 bytes, so the 48 MiB sent next build up on the
    // server's side.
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
        // Short pauses let the server write, and notice the backlog, between broadcasts.
        QTest::qWait(5);
    }

    QTRY_VERIFY_WITH_TIMEOUT(m_log->containsStartingWith("client does not read, dropped "),
                             Timeout);
    // receivedBytes counts characters of text. The reader still gets all 48 messages, and gets up
    // to four times Timeout to do so.
    QTRY_COMPARE_WITH_TIMEOUT(receivedBytes, qint64(messages) * message.size(), 4 * Timeout);
    // Gone from the clients: nothing more piles up for it.
    m_server->send(message);
    // The broadcast after the drop writes no second drop line, since the client is no longer among
    // the server's clients.
    QCOMPARE(m_log->lines().filter(QRegularExpression("^client does not read, dropped ")).size(),
             1);
}

// At about a thousand connections the descriptors ran out and the accept loop spun.
void tst_ZorvaWebSocketServer::connectionsBeyondTheCapAreRefused()
{
    std::vector<std::unique_ptr<RawClient>> held;
    // Exactly MaxConnections completed handshakes, and none is refused yet.
    for (int i = 0; i < ZorvaWebSocketServer::MaxConnections; ++i) {
        held.push_back(std::make_unique<RawClient>());
        QCOMPARE(held.back()->handshake("Host: 127.0.0.1\r\n"),
                 QByteArray("HTTP/1.1 101 Switching Protocols"));
    }
    QVERIFY(!m_log->containsStartingWith("too many connections, refused "));

    // One connection beyond the cap is refused and logged.
    auto refused = openClient();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->containsStartingWith("too many connections, refused "),
                             Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(refused->state(), QAbstractSocket::UnconnectedState, Timeout);

    held.clear();
    // Releasing all held clients logs MaxConnections disconnects, after which a new client is
    // accepted.
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(QStringLiteral("断开连接")),
                              ZorvaWebSocketServer::MaxConnections, Timeout);
    auto later = openClient();
    QVERIFY(waitConnected(*later));
}

void tst_ZorvaWebSocketServer::pingIsAnswered()
{
    RawClient client;
    QCOMPARE(client.handshake("Host: 127.0.0.1\r\n"),
             QByteArray("HTTP/1.1 101 Switching Protocols"));
    // A ping with a 13-byte payload. The 15 bytes awaited are the 2-byte pong header plus that
    // payload echoed, and the connection stays open.
    client.sendFrame(0x9, "are you there");
    QTRY_VERIFY_WITH_TIMEOUT(client.socket().bytesAvailable() >= 15, Timeout);
    const QList<Frame> frames = parseFrames(client.socket().readAll());
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.first().opcode, 0xA);
    QCOMPARE(frames.first().payload, QByteArray("are you there"));
    QVERIFY(client.isOpen());
}

void tst_ZorvaWebSocketServer::protocolFaultDropsTheClient_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("closeCode");
    // A client must mask what it sends.
    QTest::newRow("frame not masked") << QByteArray("\x81\x05hello") << 1002;
    // A zero mask leaves the payload as it is: an overlong encoding of NUL.
    QTest::newRow("text not UTF-8") << QByteArray("\x81\x82\0\0\0\0\xc0\x80", 8) << 1007;
}

void tst_ZorvaWebSocketServer::protocolFaultDropsTheClient()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, closeCode);
    QSignalSpy received(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerReceiveMessage);
    auto bystander = openClient();
    QVERIFY(waitConnected(*bystander));
    RawClient client;
    QCOMPARE(client.handshake("Host: 127.0.0.1\r\n"),
             QByteArray("HTTP/1.1 101 Switching Protocols"));
    QByteArray fromServer;
    QObject::connect(&client.socket(), &QTcpSocket::readyRead,
                     [&] { fromServer += client.socket().readAll(); });

    client.socket().write(bytes);
    QTRY_VERIFY_WITH_TIMEOUT(!client.isOpen(), Timeout);
    fromServer += client.socket().readAll();
    const QList<Frame> frames = parseFrames(fromServer);
    // The server answers with exactly one frame, a close whose first two bytes carry the close
    // code, big-endian.
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.first().opcode, 0x8);
    QCOMPARE(qFromBigEndian<quint16>(frames.first().payload.constData()), quint16(closeCode));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->containsStartingWith(QStringLiteral("protocol error, client dropped ")), Timeout);
    // Nothing from the faulty client is emitted, and the bystander is still served.
    QCOMPARE(received.count(), 0);

    bystander->sendTextMessage(QStringLiteral("still served"));
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, Timeout);
}

void tst_ZorvaWebSocketServer::requestForNoWebSocketGets400()
{
    QSignalSpy accepted(m_server, &ZorvaWebSocketServer::ZorvaWebSocketServerNewConnection);
    RawClient client;
    client.socket().connectToHost(QHostAddress::LocalHost, testServerPort());
    QVERIFY(client.socket().waitForConnected(Timeout));
    // A request without the Upgrade headers gets 400 and is closed without being accepted.
    client.socket().write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(client.socket().peek(64).startsWith("HTTP/1.1 400 Bad Request"),
                             Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(!client.isOpen(), Timeout);
    QCOMPARE(accepted.count(), 0);
    QVERIFY(m_log->containsStartingWith(
        QStringLiteral("refuse request that is no WebSocket handshake ")));
}

// Builds a QCoreApplication with no GUI and runs every case.
QTEST_GUILESS_MAIN(tst_ZorvaWebSocketServer)

#include "tst_zorvawebsocketserver.moc"
