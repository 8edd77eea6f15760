#include "accountservice.h"
#include "faulthttpserver.h"
#include "halvynprocess.h"
#include "packagefixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int timeoutMs = 30000;
constexpr qint64 twoGiB = qint64(2) << 30;

// A front end that keeps every message Halvyn sends.
class Client
{
public:
    Client()
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            m_received.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        m_socket.open(QUrl("ws://127.0.0.1:39847"));
    }

    QWebSocket &socket() { return m_socket; }
    void send(const QJsonObject &request)
    {
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson()));
    }
    // Messages of that kind for that UUID, in arrival order.
    QList<QJsonObject> about(int classKey, const QString &UUID) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &message : m_received) {
            if (message.value("classKey").toInt() == classKey && message.value("UUID") == UUID)
                found.append(message);
        }
        return found;
    }
    // The position of the first message of that kind for that UUID; -1 while there is none.
    int indexOf(int classKey, const QString &UUID) const
    {
        for (int i = 0; i < m_received.size(); ++i) {
            if (m_received.at(i).value("classKey").toInt() == classKey &&
                m_received.at(i).value("UUID") == UUID)
                return i;
        }
        return -1;
    }

private:
    QWebSocket m_socket;
    QList<QJsonObject> m_received;
};

// Sends the response head and half the body, then resets the connection (no FIN), as a
// crashed server or a middlebox does.
class ResettingServer : public QTcpServer
{
public:
    explicit ResettingServer(int bodySize) : m_bodySize(bodySize)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket,
                    [this, socket] { answerThenReset(socket); });
        });
    }

private:
    void answerThenReset(QTcpSocket *socket)
    {
        if (!socket->readAll().contains("\r\n\r\n"))
            return;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Length: " +
                      QByteArray::number(m_bodySize) + "\r\n\r\n" + noise(m_bodySize / 2));
        socket->waitForBytesWritten(5000);
        const linger reset{1, 0};
        setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        socket->abort();
        socket->deleteLater();
    }

    const int m_bodySize;
};

// Runs the rest of the test process, and the Halvyn it starts, in a mount namespace of its
// own, so that a small file system can stand in for a full disk; empty on success.
QString privateMountNamespace()
{
    if (unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("no mount namespace: ") + QString::fromLocal8Bit(strerror(errno));
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("mounts not private: ") + QString::fromLocal8Bit(strerror(errno));
    return QString();
}

} // namespace

class tst_Faults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stalledDownloadHoldsUpNoOther();
    void brokenTransferKeepsOldVersion_data();
    void brokenTransferKeepsOldVersion();
    void twoGiBPackageFailsItsDigest();
    void fullDiskKeepsOldVersion();
    void crashing7zKeepsOldVersion();
    void hangingAccountServiceIsAnsweredInTime();

private:
    QString appFolder() const { return m_halvyn->appFolder(); }
    bool startHalvyn();
    // Installs Orvik 1.0 through Halvyn, so that a failed update has a version to keep.
    void installBaseline();
    // Serves a package with the app's executable and body bytes; gives its digest.
    QString servePackage(const QString &appName, int bodySize);
    void update(const QString &appName, const QString &url, const QString &digest,
                const QString &callbackUUID);
    // The last kind-19 result for callbackUUID once a final one has come; -1 until then.
    int finalResult(const QString &callbackUUID) const;
    // The application folder, without the log and the installed list, whose changes are
    // checked on their own, and without the folders of apps named in excluded.
    QMap<QString, QString> snapshot(const QStringList &excluded = {}) const;
    // What kind 17 lists for appName, "" when it is not listed.
    QString listedVersion(const QString &appName);
    // A normal update of another app still succeeds: no download worker is stuck.
    void otherUpdateSucceeds();
    // Whether a line of Halvyn's log holds text, so that a result is tied to its cause.
    bool logged(const QString &text) const;

    std::unique_ptr<HalvynProcess> m_halvyn;
    std::unique_ptr<QTemporaryDir> m_packages;
    std::unique_ptr<FaultHttpServer> m_server;
    std::unique_ptr<Client> m_client;
    // Each test's other apps are Pelka1, Pelka2, ...
    int m_otherUpdates = 0;
};

void tst_Faults::init()
{
    QVERIFY2(!HalvynProcess::isPortOpen(), "another program holds 127.0.0.1:39847");
    m_otherUpdates = 0;
    m_halvyn = std::make_unique<HalvynProcess>();
    m_packages = std::make_unique<QTemporaryDir>();
    QVERIFY(m_packages->isValid());
    m_server = std::make_unique<FaultHttpServer>();
    QVERIFY(m_server->listen());
}

void tst_Faults::cleanup()
{
    m_client.reset();
    if (m_halvyn)
        m_halvyn->stop();
    m_server.reset();
    m_halvyn.reset();
    m_packages.reset();
}

bool tst_Faults::startHalvyn()
{
    if (!m_halvyn->start()) {
        qWarning() << "Halvyn not started" << m_halvyn->errorString();
        return false;
    }
    if (!QTest::qWaitFor(&HalvynProcess::isPortOpen, timeoutMs))
        return false;
    m_client = std::make_unique<Client>();
    return QTest::qWaitFor(
        [this] { return m_client->socket().state() == QAbstractSocket::ConnectedState; },
        timeoutMs);
}

QString tst_Faults::servePackage(const QString &appName, int bodySize)
{
    const QString path = m_packages->path() + "/" + appName + ".zip";
    if (!writePackage(
            path, {{appName + ".exe", "exe " + appName.toUtf8()}, {"data.bin", noise(bodySize)}}))
        return QString();
    m_server->serveFile("/" + appName + ".zip", path);
    return md5Hex(path);
}

void tst_Faults::update(const QString &appName, const QString &url, const QString &digest,
                        const QString &callbackUUID)
{
    const QJsonObject item{{"appName", appName},
                           {"appVersion", "2.0"},
                           {"appURL", url},
                           {"appFileMD5", digest},
                           {"callbackUUID", callbackUUID}};
    m_client->send(
        {{"classKey", 1}, {"UUID", "update " + callbackUUID}, {"updateList", QJsonArray{item}}});
}

int tst_Faults::finalResult(const QString &callbackUUID) const
{
    const QList<QJsonObject> results = m_client->about(19, callbackUUID);
    if (results.isEmpty())
        return -1;
    return results.last().value("result").toInt();
}

void tst_Faults::installBaseline()
{
    const QString digest = servePackage("Orvik", 4096);
    QVERIFY(!digest.isEmpty());
    const QJsonObject item{{"appName", "Orvik"},
                           {"appVersion", "1.0"},
                           {"appURL", m_server->url("/Orvik.zip")},
                           {"appFileMD5", digest},
                           {"callbackUUID", "baseline"}};
    m_client->send({{"classKey", 1}, {"UUID", "baseline"}, {"updateList", QJsonArray{item}}});
    QTRY_COMPARE_WITH_TIMEOUT(finalResult("baseline"), 1, timeoutMs);
    QCOMPARE(listedVersion("Orvik"), QString("1.0"));
}

QMap<QString, QString> tst_Faults::snapshot(const QStringList &excluded) const
{
    QMap<QString, QString> tree = treeSnapshot(appFolder());
    for (auto entry = tree.begin(); entry != tree.end();) {
        const QString top = entry.key().section(QLatin1Char('/'), 0, 0);
        if (top == "GXHub_Logs" || top == "LocalVersion.json" || excluded.contains(top))
            entry = tree.erase(entry);
        else
            ++entry;
    }
    return tree;
}

QString tst_Faults::listedVersion(const QString &appName)
{
    static int asked = 0;
    const QString UUID = QStringLiteral("list %1").arg(++asked);
    m_client->send({{"classKey", 17}, {"UUID", UUID}});
    if (!QTest::qWaitFor([&] { return !m_client->about(17, UUID).isEmpty(); }, timeoutMs))
        return "<no answer>";
    const QJsonArray list = m_client->about(17, UUID).first().value("versionList").toArray();
    for (const QJsonValue &entry : list) {
        if (entry.toObject().value("appName") == appName)
            return entry.toObject().value("appVersion").toString();
    }
    return QString();
}

void tst_Faults::otherUpdateSucceeds()
{
    const QString appName = QStringLiteral("Pelka%1").arg(++m_otherUpdates);
    const QString digest = servePackage(appName, 4096);
    QVERIFY(!digest.isEmpty());
    update(appName, m_server->url("/" + appName + ".zip"), digest, appName);
    QTRY_COMPARE_WITH_TIMEOUT(finalResult(appName), 1, timeoutMs);
    QCOMPARE(listedVersion(appName), QString("2.0"));
}

bool tst_Faults::logged(const QString &text) const
{
    const QStringList lines = m_halvyn->logLines();
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&](const QString &line) { return line.contains(text); });
}

void tst_Faults::stalledDownloadHoldsUpNoOther()
{
    QVERIFY(startHalvyn());
    installBaseline();
    const QMap<QString, QString> before = snapshot({"Pelka1"});
    // A stalled transfer keeps nothing else waiting. Cut off, it is tried again, and a
    // refusal (404) then ends it at once.
    m_server->serve("/stall.zip", noise(65536), FaultHttpServer::Framing::ContentLength,
                    FaultHttpServer::Pacing::StallAt, 32768);
    update("Orvik", m_server->url("/stall.zip"), "0123456789abcdef0123456789abcdef", "stalled");
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 1, timeoutMs);
    otherUpdateSucceeds();
    QCOMPARE(finalResult("stalled"), -1);

    m_server->serveStatus("/stall.zip", 404);
    m_server->closeAllConnections();
    QTRY_VERIFY_WITH_TIMEOUT(finalResult("stalled") != -1, timeoutMs);
    QCOMPARE(finalResult("stalled"), 203);
    QTRY_VERIFY(logged("download retry "));
    QCOMPARE(listedVersion("Orvik"), QString("1.0"));
    QCOMPARE(snapshot({"Pelka1"}), before);
}

void tst_Faults::brokenTransferKeepsOldVersion_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<int>("expected");
    // The body stops at half of the announced length and the connection closes normally.
    QTest::newRow("shorter than its length") << false << 2;
    // The connection is reset mid-body.
    QTest::newRow("reset mid-body") << true << 2;
}

void tst_Faults::brokenTransferKeepsOldVersion()
{
    QFETCH(bool, reset);
    QFETCH(int, expected);
    QVERIFY(startHalvyn());
    installBaseline();
    const QMap<QString, QString> before = snapshot();

    ResettingServer resetting(1 << 20);
    QString url = m_server->url("/short.zip");
    if (reset) {
        QVERIFY(resetting.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/reset.zip").arg(resetting.serverPort());
    }
    m_server->serve("/short.zip", noise(1 << 20), FaultHttpServer::Framing::ContentLength,
                    FaultHttpServer::Pacing::CloseAt, 1 << 19);
    update("Orvik", url, "0123456789abcdef0123456789abcdef", "broken");
    QTRY_VERIFY_WITH_TIMEOUT(finalResult("broken") != -1, timeoutMs);
    QCOMPARE(finalResult("broken"), expected);
    QCOMPARE(listedVersion("Orvik"), QString("1.0"));
    QCOMPARE(snapshot(), before);
    otherUpdateSucceeds();
}

void tst_Faults::twoGiBPackageFailsItsDigest()
{
    QVERIFY(startHalvyn());
    installBaseline();
    const QMap<QString, QString> before = snapshot();
    // A sparse file: the server streams 2 GiB of zeros that take no room on disk.
    QFile huge(m_packages->path() + "/huge.zip");
    QVERIFY(huge.open(QIODevice::WriteOnly));
    QVERIFY(huge.resize(twoGiB + 1));
    huge.close();
    m_server->serveFile("/huge.zip", huge.fileName());

    QElapsedTimer timer;
    timer.start();
    update("Orvik", m_server->url("/huge.zip"), "0123456789abcdef0123456789abcdef", "huge");
    QTRY_VERIFY_WITH_TIMEOUT(finalResult("huge") != -1, 240000);
    qInfo("2 GiB package fetched and checked in %lld ms", timer.elapsed());
    QCOMPARE(finalResult("huge"), 3);
    // Sizes past 2^31 come through whole.
    const QList<QJsonObject> progress = m_client->about(18, "huge");
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().value("percent").toInt(), 100);
    QCOMPARE(progress.last().value("offset").toDouble(), double(twoGiB + 1));
    QCOMPARE(progress.last().value("totalSize").toDouble(), double(twoGiB + 1));
    QCOMPARE(listedVersion("Orvik"), QString("1.0"));
    QCOMPARE(snapshot(), before);
    otherUpdateSucceeds();
}

void tst_Faults::fullDiskKeepsOldVersion()
{
    const QString failure = privateMountNamespace();
    if (!failure.isEmpty())
        QSKIP(qPrintable(failure));
    // Room for Halvyn itself, its log and a small app, not for the package.
    const qint64 size = QFileInfo(HALVYN_BINARY).size() + (8 << 20);
    const QByteArray options = "size=" + QByteArray::number(size);
    if (mount("tmpfs", QFile::encodeName(appFolder()).constData(), "tmpfs", 0,
              options.constData()) != 0)
        QSKIP(qPrintable("no tmpfs: " + QString::fromLocal8Bit(strerror(errno))));
    QVERIFY(startHalvyn());
    installBaseline();
    const QMap<QString, QString> before = snapshot();

    const QString digest = servePackage("OrvikLarge", 16 << 20);
    QVERIFY(!digest.isEmpty());
    update("Orvik", m_server->url("/OrvikLarge.zip"), digest, "full");
    QTRY_VERIFY_WITH_TIMEOUT(finalResult("full") != -1, timeoutMs);
    QVERIFY2(finalResult("full") != 1, "a full disk reported as installed");
    // Refused on its length before anything was written.
    QCOMPARE(finalResult("full"), 2);
    QVERIFY(logged("not enough disk space for package"));
    QCOMPARE(listedVersion("Orvik"), QString("1.0"));
    QCOMPARE(snapshot(), before);
    otherUpdateSucceeds();
    m_halvyn->stop();
    QCOMPARE(umount2(QFile::encodeName(appFolder()).constData(), MNT_DETACH), 0);
}

void tst_Faults::crashing7zKeepsOldVersion()
{
    QVERIFY(startHalvyn());
    installBaseline();
    QFile tool(appFolder() + "/7z.exe");
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\nkill -SEGV $$\n");
    tool.close();
    QVERIFY(tool.setPermissions(tool.permissions() | QFile::ExeOwner));
    const QMap<QString, QString> before = snapshot();

    const QString digest = servePackage("Orvik", 8192);
    update("Orvik", m_server->url("/Orvik.zip"), digest, "crashed");
    QTRY_VERIFY_WITH_TIMEOUT(finalResult("crashed") != -1, timeoutMs);
    QCOMPARE(finalResult("crashed"), 3);
    QVERIFY(logged("7z crashed"));
    QCOMPARE(listedVersion("Orvik"), QString("1.0"));
    QCOMPARE(snapshot(), before);
    QVERIFY(tool.remove());
    otherUpdateSucceeds();
}

void tst_Faults::hangingAccountServiceIsAnsweredInTime()
{
    AccountService service;
    QVERIFY(service.start());
    QVERIFY(service.setMode({{"mode", "late"}, {"delayMs", 60000}}));
    qputenv("HALVYN_ACCOUNT_API_BASE", service.baseUrl().toUtf8());
    const bool started = startHalvyn();
    qunsetenv("HALVYN_ACCOUNT_API_BASE");
    QVERIFY(started);

    QElapsedTimer timer;
    timer.start();
    m_client->send({{"classKey", 9},
                    {"UUID", "login"},
                    {"userName", "someone@example.com"},
                    {"password", "secret"},
                    {"verifyCode", "abcd"}});
    m_client->send({{"classKey", 27}, {"UUID", "meanwhile"}});
    // The service would answer after a minute; Halvyn gives up after about 3 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->about(9, "login").isEmpty(), 10000);
    qInfo("log-in answered after %lld ms", timer.elapsed());
    QCOMPARE(m_client->about(9, "login").first().value("retCode").toInt(), 5);
    QVERIFY(m_client->indexOf(27, "meanwhile") >= 0);
    QVERIFY(m_client->indexOf(27, "meanwhile") < m_client->indexOf(9, "login"));
    QVERIFY(!service.requests().isEmpty());
    otherUpdateSucceeds();
}

QTEST_GUILESS_MAIN(tst_Faults)

#include "tst_faults.moc"
