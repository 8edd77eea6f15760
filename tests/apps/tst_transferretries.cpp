/*
 * Drives one ZorvaDownloadThread against a FaultHttpServer that cuts, stalls, trickles or changes
 * its package on cue, then checks the finish report, the bytes on disk and the requests the server
 * saw. init gives each test a fresh temporary folder, server and worker, shortens the stall
 * time-out and the first retry delay through setTransferLimitsForTests, and records every progress
 * value the worker reports. cleanup tears these down in reverse order and restores the default
 * limits. download starts one transfer and waits for its single finish report, whose arguments are
 * app name, id, code and, on success, the package's MD5.
 */
#include "faulthttpserver.h"
#include "packagefixture.h"
#include "testfiles.h"
#include "transferpolicy.h"
#include "zorvadownloadthread.h"
#include "zorvanetworkserver.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using Fault = FaultHttpServer::Fault;
using Framing = FaultHttpServer::Framing;
using Pacing = FaultHttpServer::Pacing;

namespace {

// Generous for loaded machines; the checks themselves wait only as long as needed.
constexpr int transferTimeoutMs = 60000;
// A short stall time-out keeps the stall tests quick: stallIsCutAndResumed must end within four of
// them, and slowButMovingIsNotCut must take longer than three without being cut.
constexpr int stallTimeoutMs = 1000;
constexpr qint64 mib = 1024 * 1024;

// Lower-case hex MD5, the form in which the worker's finish report carries the package digest.
QString md5Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

} // namespace

// Retries, resumes and stall time-outs of one download worker against a server that misbehaves
// on purpose. The free-space limits are shown on a disk of their own, in tst_smalldisk.
class tst_TransferRetries : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dropsAreResumed_data();
    void dropsAreResumed();
    void serverTroubleIsRetried_data();
    void serverTroubleIsRetried();
    void refusalIsNotRetried();
    void stallIsCutAndResumed();
    void slowButMovingIsNotCut();
    void changedValidatorStartsOver();
    void packageResumesFromEarlierRun();

private:
    // Runs one transfer of path to App.zip; gives the finish report's arguments.
    QVariantList download(const QString &path, const QString &resumeValidator = QString());
    QString packagePath() const { return m_dir->filePath(QStringLiteral("App.zip")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FaultHttpServer> m_server;
    std::unique_ptr<ZorvaDownloadThread> m_worker;
    // Every received-byte count the worker reported, in order; tests check that it never falls and
    // that it ends at the package size.
    QVector<qint64> m_progress;
};

void tst_TransferRetries::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server = std::make_unique<FaultHttpServer>();
    QVERIFY(m_server->listen());
    TransferLimits limits;
    limits.stallTimeoutMs = stallTimeoutMs;
    // A 20 ms first retry delay makes the retried tests spend little time waiting.
    limits.firstRetryDelayMs = 20;
    setTransferLimitsForTests(limits);
    m_worker = std::make_unique<ZorvaDownloadThread>();
    m_progress.clear();
    connect(
        m_worker.get(), &ZorvaDownloadThread::ZorvaDownloadThreadPercent, this,
        [this](const QString &, const QString &, qint64 received) { m_progress.append(received); });
}

void tst_TransferRetries::cleanup()
{
    // Undoes init in reverse order: the worker, then the server it talks to, then the default
    // limits, and last the folder holding the package.
    m_worker.reset();
    m_server.reset();
    setTransferLimitsForTests();
    m_dir.reset();
}

QVariantList tst_TransferRetries::download(const QString &path, const QString &resumeValidator)
{
    // The spy is made before the start, so a report sent at once is not missed.
    QSignalSpy finished(m_worker.get(), &ZorvaDownloadThread::ZorvaDownloadThreadFinish);
    // An empty list stands for a refused start, a time-out or a count other than one, and it
    // equals no test's expected report.
    if (!m_worker->startDownload(ZorvaNetworkServerRequestData{
            "App", packagePath(), m_server->url(path), "u1", resumeValidator})) {
        return {};
    }
    if (!QTest::qWaitFor([&] { return finished.count() > 0; }, transferTimeoutMs)) {
        return {};
    }
    // One report, however many attempts it took.
    QTest::qWait(50);
    // Exactly one report is accepted; a second report from a retry would empty the result and fail
    // the comparison.
    return finished.count() == 1 ? finished.first() : QVariantList();
}

void tst_TransferRetries::dropsAreResumed_data()
{
    // Rows vary the validator the server sends and whether it honours Range; without both, the
    // worker cannot resume and restarts from byte 0.
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<bool>("honourRange");

    QTest::newRow("ETag, ranges honoured") << QByteArray("\"v1\"") << QByteArray() << true;
    QTest::newRow("Last-Modified, ranges honoured")
        << QByteArray() << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << true;
    QTest::newRow("ranges ignored") << QByteArray("\"v1\"") << QByteArray() << false;
    QTest::newRow("no validator") << QByteArray() << QByteArray() << true;
}

void tst_TransferRetries::dropsAreResumed()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(bool, honourRange);

    const QByteArray body = noise(int(4 * mib), 7);
    m_server->serve("/App.zip", body);
    m_server->setValidators("/App.zip", etag, lastModified);
    m_server->setRangeSupport("/App.zip", honourRange);
    const qint64 size = body.size();
    // Cuts at 30 %, 60 % and 90 % of the 4 MiB body, so the fourth request is the one that
    // completes it.
    m_server->addFaults("/App.zip",
                        {Fault{Fault::CloseAt, size * 3 / 10}, Fault{Fault::CloseAt, size * 6 / 10},
                         Fault{Fault::CloseAt, size * 9 / 10}});

    const QVariantList report = download("/App.zip");

    QCOMPARE(report, (QVariantList{"App", "u1", 0, md5Of(body)}));
    QVERIFY(readFile(packagePath()) == body);
    QCOMPARE(m_server->requestCount(), 4);
    const QList<QByteArray> heads = m_server->requestHeads();
    // Resuming needs a server that honours ranges and a validator; otherwise every retry starts
    // the body again.
    const bool resumes = honourRange && !(etag + lastModified).isEmpty();
    // A Range header goes out on the second request whenever a validator was seen, even when the
    // server then ignores it, as in the "ranges ignored" row.
    QCOMPARE(FaultHttpServer::headerValue(heads.at(1), "Range").isEmpty(),
             etag.isEmpty() && lastModified.isEmpty());
    if (resumes) {
        QCOMPARE(FaultHttpServer::headerValue(heads.at(1), "Range"),
                 "bytes=" + QByteArray::number(size * 3 / 10) + "-");
        QCOMPARE(FaultHttpServer::headerValue(heads.at(3), "If-Range"),
                 etag.isEmpty() ? lastModified : etag);
        // Resumed requests send only the missing part, so the total served stays below 110 % of
        // the body.
        QVERIFY2(m_server->bodyBytesServed() < size * 11 / 10,
                 qPrintable(QString::number(m_server->bodyBytesServed())));
    } else {
        // Each request restarts at 0 and runs to its cut or to the end: 30 % + 60 % + 90 % + 100 %
        // of the body, 2.8 times its size.
        QCOMPARE(m_server->bodyBytesServed(), size * 3 / 10 + size * 6 / 10 + size * 9 / 10 + size);
    }
    // The front end never sees the bar go back, and sees it end full.
    QVERIFY(std::is_sorted(m_progress.begin(), m_progress.end()));
    QCOMPARE(m_progress.last(), size);
}

void tst_TransferRetries::serverTroubleIsRetried_data()
{
    QTest::addColumn<int>("troubles");
    QTest::addColumn<int>("expected");

    // Three retries are allowed: two 503s are followed by a success, while four exhaust them and
    // the finish carries Qt's ServiceUnavailableError.
    QTest::newRow("two 503s") << 2 << 0;
    QTest::newRow("503s beyond the retries") << 4 << int(QNetworkReply::ServiceUnavailableError);
}

void tst_TransferRetries::serverTroubleIsRetried()
{
    QFETCH(int, troubles);
    QFETCH(int, expected);

    const QByteArray body = noise(200000, 8);
    m_server->serve("/App.zip", body);
    m_server->addFaults("/App.zip", QVector<Fault>(troubles, Fault{Fault::Status, 503}));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^download retry  \"u1\" 1 of 3 after "
                                                        "error 403 in 20 ms, at byte 0$"));

    const QVariantList report = download("/App.zip");

    QCOMPARE(report.mid(0, 3), (QVariantList{"App", "u1", expected}));
    // At most four requests are made, the first and three retries: two troubles give 3, four give
    // 4.
    QCOMPARE(m_server->requestCount(), qMin(troubles + 1, 4));
    if (expected == 0) {
        QVERIFY(readFile(packagePath()) == body);
    } else {
        // An error page is no part of the package.
        QCOMPARE(QFileInfo(packagePath()).size(), 0);
    }
}

void tst_TransferRetries::refusalIsNotRetried()
{
    m_server->serveStatus("/App.zip", 404, "missing");

    const QVariantList report = download("/App.zip");

    QCOMPARE(report.mid(0, 3),
             (QVariantList{"App", "u1", int(QNetworkReply::ContentNotFoundError)}));
    // A 404 is a refusal, not server trouble, so there is no second request.
    QCOMPARE(m_server->requestCount(), 1);
}

void tst_TransferRetries::stallIsCutAndResumed()
{
    const QByteArray body = noise(int(2 * mib), 9);
    m_server->serve("/App.zip", body);
    m_server->setValidators("/App.zip", "\"s1\"");
    m_server->setRangeSupport("/App.zip", true);
    // The server stops sending at byte 700000 without closing; the worker must cut it after the
    // stall time-out and resume with a Range from that byte.
    m_server->addFaults("/App.zip", {Fault{Fault::StallAt, 700000}});
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^download stalled  \"u1\" no data for "));
    QElapsedTimer clock;
    clock.start();

    const QVariantList report = download("/App.zip");

    QCOMPARE(report, (QVariantList{"App", "u1", 0, md5Of(body)}));
    // The cut comes after about one stall time-out rather than at the 60 s transfer limit.
    QVERIFY2(clock.elapsed() < 4 * stallTimeoutMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(FaultHttpServer::headerValue(m_server->requestHeads().at(1), "Range"),
             QByteArray("bytes=700000-"));
    QVERIFY(readFile(packagePath()) == body);
}

void tst_TransferRetries::slowButMovingIsNotCut()
{
    // A piece every 300 ms: the whole transfer takes several stall time-outs.
    m_server->setTrickle(1000, 300);
    // Pieces come 300 ms apart, each gap below the 1 s stall time-out, so the stall timer must
    // restart on every piece.
    const QByteArray body = noise(14000, 10);
    m_server->serve("/App.zip", body, Framing::ContentLength, Pacing::Trickle);
    QElapsedTimer clock;
    clock.start();

    const QVariantList report = download("/App.zip");

    QCOMPARE(report, (QVariantList{"App", "u1", 0, md5Of(body)}));
    QVERIFY(clock.elapsed() > 3 * stallTimeoutMs);
    // One request: no gap reached the stall time-out.
    QCOMPARE(m_server->requestCount(), 1);
}

void tst_TransferRetries::changedValidatorStartsOver()
{
    const QByteArray body = noise(int(2 * mib), 11);
    m_server->serve("/App.zip", body);
    m_server->setValidators("/App.zip", "\"old\"");
    m_server->setRangeSupport("/App.zip", true);
    // Cut at half the body, so the second request asks for the rest with If-Range carrying "old".
    m_server->addFaults("/App.zip", {Fault{Fault::CloseAt, body.size() / 2}});
    // The file changes on the server between the two requests.
    connect(m_server.get(), &FaultHttpServer::requestReceived, this, [this] {
        // The validator changes as the second request arrives, so the server answers the If-Range
        // with the whole body and the worker must drop the half it had.
        if (m_server->requestCount() == 2) {
            m_server->setValidators("/App.zip", "\"new\"");
        }
    });
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^download starts over  \"u1\" from byte "));

    const QVariantList report = download("/App.zip");

    QCOMPARE(report, (QVariantList{"App", "u1", 0, md5Of(body)}));
    QCOMPARE(FaultHttpServer::headerValue(m_server->requestHeads().at(1), "If-Range"),
             QByteArray("\"old\""));
    QVERIFY(readFile(packagePath()) == body);
    // Dropping the first half must not make the reported progress go back.
    QVERIFY(std::is_sorted(m_progress.begin(), m_progress.end()));
}

void tst_TransferRetries::packageResumesFromEarlierRun()
{
    const QByteArray body = noise(int(3 * mib), 12);
    m_server->serve("/App.zip", body);
    m_server->setValidators("/App.zip", "\"e1\"");
    m_server->setRangeSupport("/App.zip", true);
    // The first 1000000 bytes lie on disk as an earlier run left them; passing "e1" as the resume
    // validator lets the first request ask only for the rest.
    QVERIFY(writeFile(packagePath(), body.left(1000000)));

    const QVariantList report = download("/App.zip", "\"e1\"");

    // The bytes on disk were hashed once, the rest as it arrived.
    QCOMPARE(report, (QVariantList{"App", "u1", 0, md5Of(body)}));
    QCOMPARE(FaultHttpServer::headerValue(m_server->requestHeads().first(), "Range"),
             QByteArray("bytes=1000000-"));
    // Only the missing part was served.
    QCOMPARE(m_server->bodyBytesServed(), body.size() - 1000000);
    QVERIFY(readFile(packagePath()) == body);
}

QTEST_GUILESS_MAIN(tst_TransferRetries)
#include "tst_transferretries.moc"
