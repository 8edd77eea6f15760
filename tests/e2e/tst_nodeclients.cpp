#include "halvynprocess.h"

#include <QProcess>
#include <QTest>

namespace {

// Milliseconds. It bounds the wait for the port and for a log line, and three times this (30 s)
// bounds one Node run.
const int Timeout = 10000;

// An exitCode of -1 marks a Node run that did not end normally within its time.
struct NodeRun
{
    int exitCode = -1;
    QString output;
};

NodeRun runNodeClient(const QString &message, const QString &origin)
{
    // The origin goes in as a fourth argument only when it is non-empty, so the no-origin row
    // gives the script three arguments.
    QStringList arguments = {QStringLiteral(NODE_CLIENT), QStringLiteral("ws://127.0.0.1:39847"),
                             message};
    if (!origin.isEmpty())
        arguments << origin;
    QProcess node;
    // Merged channels put the script's error text into the output that the test prints when it
    // fails.
    node.setProcessChannelMode(QProcess::MergedChannels);
    node.start(QStringLiteral(HALVYN_NODE), arguments);
    // On a timeout or crash, the output is the process error plus the untrimmed output. The exit
    // code is -1, so the QVERIFY2 in origin() fails and shows it.
    if (!node.waitForFinished(3 * Timeout) || node.exitStatus() != QProcess::NormalExit)
        return {-1, node.errorString() + QString::fromUtf8(node.readAll())};
    return {node.exitCode(), QString::fromUtf8(node.readAll()).trimmed()};
}

} // namespace

// Local programs other than the front end, here clients on Node's "ws" package, reach
// Halvyn unless they present a web origin.
class tst_NodeClients : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void origin_data();
    void origin();

private:
    HalvynProcess m_halvyn;
};

void tst_NodeClients::initTestCase()
{
    // A program already on the port would answer in Halvyn's place.
    QVERIFY2(!HalvynProcess::isPortOpen(), "another program holds 127.0.0.1:39847");
    QVERIFY2(m_halvyn.start(), qPrintable(m_halvyn.errorString()));
    // start() returning does not mean Halvyn listens yet, so this polls until the port opens.
    QTRY_VERIFY_WITH_TIMEOUT(HalvynProcess::isPortOpen(), Timeout);
}

void tst_NodeClients::cleanupTestCase()
{
    m_halvyn.stop();
}

void tst_NodeClients::origin_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("logLine");

    // logLine is matched as a substring after " [Debug] ". The refused rows stop at `peer "` so
    // the peer address, which differs per run, is not part of the match.
    QTest::newRow("no origin") << QString() << "open"
                               << "Recv  \"node without origin\"";
    // With an origin, a program outside the application folder is taken for a web page.
    QTest::newRow("page on localhost")
        << "http://localhost:5173"
        << "refused 403"
        << "refuse origin  \"http://localhost:5173\" without console token, peer \"";
    QTest::newRow("foreign site") << "https://evil.example"
                                  << "refused 403"
                                  << "refuse origin  \"https://evil.example\" without console "
                                     "token, peer \"";
}

void tst_NodeClients::origin()
{
    QFETCH(QString, origin);
    QFETCH(QString, outcome);
    QFETCH(QString, logLine);

    // The no-origin row's log line expects Recv with exactly this text.
    const QString message = origin.isEmpty() ? QStringLiteral("node without origin")
                                             : QStringLiteral("node from ") + origin;
    const NodeRun run = runNodeClient(message, origin);
    // Exit codes 0 and 3 both pass. Anything else, -1 included, fails and prints the output.
    QVERIFY2(run.exitCode == 0 || run.exitCode == 3, qPrintable(run.output));
    QCOMPARE(run.output, outcome);
    // All rows share one Halvyn log. Each row's messages differ, so requiring exactly one match
    // also catches a line logged twice. QTRY allows for the log trailing the client's exit.
    QTRY_VERIFY_WITH_TIMEOUT(m_halvyn.logLines().filter(" [Debug] " + logLine).size() == 1,
                             Timeout);
}

QTEST_GUILESS_MAIN(tst_NodeClients)

#include "tst_nodeclients.moc"
