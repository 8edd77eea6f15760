/*
 * Tests WebSocketConnection over a Unix socket pair. The connection gets the non-blocking end, and
 * a std::thread plays the client on the blocking end: it writes frames built by clientFrame and
 * reads the server's short text frames with plain recv. Meanwhile the main thread runs a
 * QEventLoop through LoopUntilDone until the client thread calls finish or the time-out passes.
 * The tests cover answers in order with and without waiting for the next message, a second
 * connection still answered while one client floods, and a client that closes while its connection
 * waits.
 */
#include "clientframes.h"
#include "websocketconnection.h"
#include "websocketframe.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int Timeout = 20000;
constexpr qint64 MaxMessageSize = 1024 * 1024;

// Loops over partial sends. MSG_NOSIGNAL makes a closed peer give an error instead of raising
// SIGPIPE; an error or a zero-byte send gives false.
bool sendAll(int descriptor, const QByteArray &data)
{
    int sent = 0;
    while (sent < data.size()) {
        const ssize_t done =
            ::send(descriptor, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (done <= 0)
            return false;
        sent += int(done);
    }
    return true;
}

// Loops until size bytes arrive; false if the peer closes or recv fails.
bool receiveExactly(int descriptor, char *into, int size)
{
    for (int got = 0; got < size;) {
        const ssize_t done = ::recv(descriptor, into + got, size_t(size - got), 0);
        if (done <= 0)
            return false;
        got += int(done);
    }
    return true;
}

// The payload of the next short text frame the server sent; empty on any other frame.
QByteArray receiveText(int descriptor)
{
    char header[2];
    // Only a final text frame (0x81) with a length below 126 in the second byte is read.
    if (!receiveExactly(descriptor, header, 2) || header[0] != char(0x81) || header[1] >= 126)
        return {};
    QByteArray payload(header[1], '\0');
    return receiveExactly(descriptor, payload.data(), payload.size()) ? payload : QByteArray();
}

// The event loop, run until a client thread says it is done or the time-out passes.
class LoopUntilDone
{
public:
    // False when the time-out quit the loop before finish was called.
    bool run()
    {
        QTimer::singleShot(Timeout, &m_loop, &QEventLoop::quit);
        m_loop.exec();
        return m_done;
    }
    // Called from a client thread.
    void finish()
    {
        // Set before the quit is queued, so run returns true once it wakes.
        m_done = true;
        // Queued, because the loop lives on the main thread while finish is called from another.
        QMetaObject::invokeMethod(&m_loop, &QEventLoop::quit, Qt::QueuedConnection);
    }

private:
    QEventLoop m_loop;
    std::atomic<bool> m_done{false};
};

// Echoes every text message back with a prefix.
void answerEveryMessage(WebSocketConnection &connection)
{
    // With the connection as context, the lambda is dropped together with the connection.
    QObject::connect(
        &connection, &WebSocketConnection::textMessageReceived, &connection,
        [&](const QString &message) { connection.sendText("re:" + message.toUtf8()); });
}

// A connected pair: the connection's non-blocking end, and the client's blocking one.
struct SocketPair
{
    SocketPair()
    {
        int ends[2];
        // On failure both ends stay -1, which the tests check before going on.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
            return;
        server = ends[0];
        client = ends[1];
        ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
    }
    ~SocketPair()
    {
        // Only the client end is closed here.
        if (client >= 0)
            ::close(client);
    }
    // Closed by the connection.
    int server = -1;
    int client = -1;
};

} // namespace

class tst_WebSocketConnection : public QObject
{
    Q_OBJECT

private slots:
    void conversationIsAnsweredInOrder_data();
    void conversationIsAnsweredInOrder();
    void endlessTalkerLeavesTheLoopItsTurns();
    void clientGoneWhileAwaitedIsNoticed();
};

void tst_WebSocketConnection::conversationIsAnsweredInOrder_data()
{
    QTest::addColumn<bool>("waits");
    QTest::addColumn<bool>("inPieces");
    QTest::newRow("event loop, whole frames") << false << false;
    QTest::newRow("awaited, whole frames") << true << false;
    // The second half comes after the wait has given up: the event loop reads it.
    QTest::newRow("awaited, frames in two pieces") << true << true;
}

void tst_WebSocketConnection::conversationIsAnsweredInOrder()
{
    QFETCH(bool, waits);
    QFETCH(bool, inPieces);
    SocketPair pair;
    QVERIFY(pair.client >= 0);
    WebSocketConnection connection(pair.server, 0, {}, {}, MaxMessageSize);
    // Decides whether the connection waits for the next message itself instead of returning to the
    // event loop.
    connection.setWaitsForNextMessage(waits);
    answerEveryMessage(connection);
    connection.start();

    constexpr int Messages = 300;
    QList<QByteArray> answers;
    LoopUntilDone loop;
    std::thread client([&] {
        for (int i = 0; i < Messages; ++i) {
            const QByteArray frame = clientFrame(WebSocketFrame::Text, "m" + QByteArray::number(i));
            if (inPieces) {
                sendAll(pair.client, frame.left(3));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                sendAll(pair.client, frame.mid(3));
            } else {
                sendAll(pair.client, frame);
            }
            // Each answer is read before the next message is sent, so answers.at(i) belongs to
            // message i.
            answers.append(receiveText(pair.client));
        }
        loop.finish();
    });
    const bool finished = loop.run();
    // Unblocks a client thread stuck in recv, so the join cannot hang after a time-out.
    if (!finished)
        ::shutdown(pair.client, SHUT_RDWR);
    client.join();
    QVERIFY(finished);
    // Answers are checked only after the join, when the client thread no longer touches the list.
    for (int i = 0; i < Messages; ++i)
        QCOMPARE(answers.at(i), "re:m" + QByteArray::number(i));
}

void tst_WebSocketConnection::endlessTalkerLeavesTheLoopItsTurns()
{
    SocketPair talkerPair;
    SocketPair otherPair;
    QVERIFY(talkerPair.client >= 0 && otherPair.client >= 0);
    WebSocketConnection talker(talkerPair.server, 0, {}, {}, MaxMessageSize);
    // The talker waits for its next messages, which the flood always supplies.
    talker.setWaitsForNextMessage(true);
    // Each message takes a while, so that the talker's next ones are always waiting.
    connect(&talker, &WebSocketConnection::textMessageReceived, &talker, [] {
        const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
        while (std::chrono::steady_clock::now() < busyUntil) {
        }
    });
    talker.start();
    WebSocketConnection other(otherPair.server, 0, {}, {}, MaxMessageSize);
    answerEveryMessage(other);
    other.start();

    std::atomic<bool> stop{false};
    std::thread talking([&] {
        // 256 frames per send keep the talker's socket full.
        const QByteArray frames = clientFrame(WebSocketFrame::Text, "again").repeated(256);
        // Runs until told to stop or until a send fails.
        while (!stop && sendAll(talkerPair.client, frames)) {
        }
    });
    // The other client is answered while the talker goes on.
    constexpr int Requests = 20;
    int answered = 0;
    LoopUntilDone loop;
    std::thread asking([&] {
        for (int i = 0; i < Requests; ++i) {
            sendAll(otherPair.client, clientFrame(WebSocketFrame::Text, "ping"));
            if (receiveText(otherPair.client) != "re:ping")
                break;
            ++answered;
        }
        loop.finish();
    });
    const bool finished = loop.run();
    if (!finished)
        ::shutdown(otherPair.client, SHUT_RDWR);
    asking.join();
    stop = true;
    ::shutdown(talkerPair.client, SHUT_WR);
    talking.join();
    QVERIFY(finished);
    // Every ping was answered while the flood went on.
    QCOMPARE(answered, Requests);
}

void tst_WebSocketConnection::clientGoneWhileAwaitedIsNoticed()
{
    SocketPair pair;
    QVERIFY(pair.client >= 0);
    WebSocketConnection connection(pair.server, 0, {}, {}, MaxMessageSize);
    connection.setWaitsForNextMessage(true);
    QSignalSpy received(&connection, &WebSocketConnection::textMessageReceived);
    QSignalSpy disconnected(&connection, &WebSocketConnection::disconnected);
    connection.start();

    // The frame is sent and the socket closed at once, while the connection is waiting for the
    // next message.
    QVERIFY(sendAll(pair.client, clientFrame(WebSocketFrame::Text, "last words")));
    ::close(std::exchange(pair.client, -1));
    // The close is noticed only once, and only after the last message was delivered.
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, Timeout);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("last words"));
    QVERIFY(!connection.isConnected());
}

QTEST_GUILESS_MAIN(tst_WebSocketConnection)
#include "tst_websocketconnection.moc"
