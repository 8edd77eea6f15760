/*
 * Starts one instance and connects two WebSocket clients. It checks that a message of unknown kind
 * (300) from one client is answered to both, and that received text and a disconnect show up in
 * the log. After stopping the process, it checks three things: there is a single log file named
 * after the start time, every line matches the line format with a timestamp inside the run, and
 * the expected events appear in the order they happened.
 */
#include "halvynprocess.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <memory>

namespace {

const QUrl ServerUrl(QStringLiteral("ws://127.0.0.1:39847"));
const int Timeout = 10000;

std::unique_ptr<QWebSocket> connectedClient()
{
    // Returns null when no connection comes within Timeout; callers check the pointer with
    // QVERIFY.
    auto client = std::make_unique<QWebSocket>();
    client->open(ServerUrl);
    if (!QTest::qWaitFor([&] { return client->state() == QAbstractSocket::ConnectedState; },
                         Timeout))
        return nullptr;
    return client;
}

} // namespace

class tst_HalvynExecutable : public QObject
{
    Q_OBJECT

private slots:
    void listensAnswersEveryClientAndLogs();
};

void tst_HalvynExecutable::listensAnswersEveryClientAndLogs()
{
    QVERIFY2(!HalvynProcess::isPortOpen(), "another program holds 127.0.0.1:39847");
    HalvynProcess halvyn;
    // The log file name only has whole seconds. A start at 700 ms past a second is named 700 ms
    // before the real start, so the lower bound is moved back 999 ms to keep such a name within
    // range.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-999);
    QVERIFY2(halvyn.start(), qPrintable(halvyn.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(HalvynProcess::isPortOpen(), 1000);

    auto first = connectedClient();
    QVERIFY(first);
    auto second = connectedClient();
    QVERIFY(second);
    // Polls the log for up to Timeout and matches the end of a line, because every line begins
    // with a timestamp and a level prefix.
    auto lineLogged = [&](const QString &text) {
        return QTest::qWaitFor(
            [&] {
                const QStringList lines = halvyn.logLines();
                return std::any_of(lines.cbegin(), lines.cend(),
                                   [&](const QString &line) { return line.endsWith(text); });
            },
            Timeout);
    };
    // A kind above 255 is answered with retCode 0, and every client gets the answer.
    QSignalSpy firstReceived(first.get(), &QWebSocket::textMessageReceived);
    // Both spies are attached before the message is sent, so neither reply can arrive unseen.
    QSignalSpy secondReceived(second.get(), &QWebSocket::textMessageReceived);
    first->sendTextMessage(QStringLiteral("{\"classKey\":300,\"UUID\":\"first\"}"));
    QTRY_COMPARE_WITH_TIMEOUT(firstReceived.count(), 1, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(secondReceived.count(), 1, Timeout);
    const QJsonObject reply{{"classKey", 300}, {"UUID", "first"}, {"retCode", 0}};
    QCOMPARE(QJsonDocument::fromJson(firstReceived.first().first().toString().toUtf8()).object(),
             reply);
    // The second client receives the same text, byte for byte, as the sender.
    QCOMPARE(secondReceived.first().first().toString(), firstReceived.first().first().toString());
    QVERIFY(
        lineLogged(QStringLiteral(" Recv  \"{\\\"classKey\\\":300,\\\"UUID\\\":\\\"first\\\"}\"")));
    // Non-JSON text with non-ASCII characters must still be logged as it was received.
    second->sendTextMessage(QStringLiteral("第二个 client"));
    QVERIFY(lineLogged(QStringLiteral(" Recv  \"第二个 client\"")));
    first->close();
    QVERIFY(lineLogged(QStringLiteral(" 断开连接")));
    // The process is stopped before the log is read, so the file is complete and the upper bound
    // covers every line.
    halvyn.stop();
    const QDateTime after = QDateTime::currentDateTime();

    const QStringList files = halvyn.logFiles();
    QCOMPARE(files.size(), 1);
    const QDateTime started = QDateTime::fromString(files.first(), "yyyy-MM-dd-hh-mm-ss'.txt'");
    QVERIFY2(started >= before && started <= after, qPrintable(files.first()));

    // Every line has the run file's format; the events appear in the order they happened.
    const QRegularExpression format(QStringLiteral("^(\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d{4}) "
                                                   "File:\\(\\) Line:\\(0\\) \\[(\\w+)\\] (.*)$"));
    QStringList events;
    const QStringList lines = halvyn.logLines();
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = format.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // The timestamp inside a line is ordered hour, minute, second, month, day, four-digit
        // year, which is different from the file name's order.
        const QDateTime time = QDateTime::fromString(match.captured(1), "hh-mm-ss-MM-dd-yyyy");
        QVERIFY2(time >= before && time <= after, qPrintable(line));
        events << QStringLiteral("[%1] %2").arg(match.captured(2), match.captured(3));
    }
    const QStringList expected = {
        QStringLiteral("[Debug] start listen"),
        QStringLiteral("[Debug] new connection"),
        QStringLiteral("[Debug] new connection"),
        QStringLiteral("[Debug] Recv  \"{\\\"classKey\\\":300,\\\"UUID\\\":\\\"first\\\"}\""),
        QStringLiteral("[Debug] Recv  \"第二个 client\""),
        QStringLiteral("[Debug] 断开连接"),
    };
    // Checks that the expected events are a subsequence of the log. Other lines may come in
    // between, and because each search starts just past the previous match, the two "new
    // connection" entries must be two separate lines.
    int from = 0;
    for (const QString &event : expected) {
        from = events.indexOf(event, from);
        QVERIFY2(from >= 0, qPrintable(event + QStringLiteral(" not in order in\n") +
                                       events.join(QLatin1Char('\n'))));
        ++from;
    }
}

QTEST_GUILESS_MAIN(tst_HalvynExecutable)

#include "tst_halvynexecutable.moc"
