/*
 * Runs ZorvaDownloadThread against a local FaultHttpServer that can frame, pace, stall or cut each
 * response, and checks finish codes, the bytes on disk, the order of progress and error reports,
 * and the worker's busy state. init gives every test a fresh temporary folder and server and
 * shortens the transfer limits so that stall and retry paths end within seconds; cleanup restores
 * the defaults. Data-driven tests call fetchDirectly per row to cover both the direct path and the
 * path through Qt's network stack. recordReports and isOpenInThisProcess supply the ordering and
 * file-handle checks that several tests share.
 */
#include "faulthttpserver.h"
#include "filesizelimit.h"
#include "packagefetch.h"
#include "packagefixture.h"
#include "packagereply.h"
#include "testfiles.h"
#include "transferpolicy.h"
#include "zorvadownloadthread.h"
#include "zorvanetworkserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <vector>

using Framing = FaultHttpServer::Framing;
using Pacing = FaultHttpServer::Pacing;

namespace {

// Generous for loaded machines; the checks themselves wait only as long as needed.
constexpr int transferTimeoutMs = 30000;

// Builds the request the worker expects (name, file path, URL, uuid); the name is the file's
// complete base name, so ".../App.zip" gives "App", which is the name every finish report below is
// compared against.
ZorvaNetworkServerRequestData request(const QString &url, const QString &filePath,
                                      const QString &uuid)
{
    return ZorvaNetworkServerRequestData{QFileInfo(filePath).completeBaseName(), filePath, url,
                                         uuid};
}

// A package still held open would block its extraction and deletion on Windows.
bool isOpenInThisProcess(const QString &path)
{
    // Compares the canonical path with the target of every descriptor link of this process; the
    // check depends on /proc, and where that folder is absent the listing is empty and the answer
    // is false.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(descriptors.filePath(name)) == target) {
            return true;
        }
    }
    return false;
}

// A loopback port that nothing listens on.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port; the probe closes when it goes out of scope on
    // return, so the port is free but unused when the caller connects.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Every report of one worker in arrival order, with the worker's busy state right after
// the worker emitted it.
struct Report
{
    // The kind decides what value means: received bytes for Percent, the error code for Error, the
    // result code for Finish; total is set only for Percent and is 0 otherwise.
    enum Kind
    {
        Percent,
        Error,
        Finish
    };
    Kind kind;
    QString appName;
    QString uuid;
    qint64 value;
    qint64 total;
    // Read inside the slot while the signal is being emitted, so it shows the state the worker had
    // at that moment.
    bool busy;
};

// The vector is held by shared pointer because the lambdas keep their own copies of it, so it
// outlives the return of this function; the worker is the connection context, so the connections
// are dropped when it is destroyed.
std::shared_ptr<QVector<Report>> recordReports(ZorvaDownloadThread &worker)
{
    auto reports = std::make_shared<QVector<Report>>();
    ZorvaDownloadThread *w = &worker;
    // Worker and lambdas live in the same thread, so each slot runs directly inside the emit and
    // the report order is exactly the emission order.
    QObject::connect(
        w, &ZorvaDownloadThread::ZorvaDownloadThreadPercent, w,
        [reports, w](const QString &appName, const QString &uuid, qint64 received, qint64 total) {
            reports->append({Report::Percent, appName, uuid, received, total, w->isBusy()});
        });
    QObject::connect(w, &ZorvaDownloadThread::ZorvaDownloadThreadError, w,
                     [reports, w](const QString &appName, const QString &uuid, int error) {
                         reports->append({Report::Error, appName, uuid, error, 0, w->isBusy()});
                     });
    QObject::connect(w, &ZorvaDownloadThread::ZorvaDownloadThreadFinish, w,
                     [reports, w](const QString &appName, const QString &uuid, int code) {
                         reports->append({Report::Finish, appName, uuid, code, 0, w->isBusy()});
                     });
    return reports;
}

// Counts reports of one kind; used both for exact counts and for upper bounds on progress reports.
int countOf(const QVector<Report> &reports, Report::Kind kind)
{
    return int(std::count_if(reports.begin(), reports.end(),
                             [kind](const Report &r) { return r.kind == kind; }));
}

} // namespace

class tst_ZorvaDownloadThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void completeTransfer_data();
    void completeTransfer();
    void outputFileCannotBeOpened_data();
    void outputFileCannotBeOpened();
    void httpStatus_data();
    void httpStatus();
    void unreachableHostLeavesEmptyFile();
    void interruptedTransfer_data();
    void interruptedTransfer();
    void successiveRequestsReportUnderTheirOwnIds();
    void busyWorkerRefusesSecondTransfer();
    void tenWorkersAtOnce();
    void onlyWebAddressesAreFetched_data();
    void onlyWebAddressesAreFetched();
    void failedWriteEndsTransfer();
    void destroyWorker_data();
    void destroyWorker();
    void finishedRepliesAreReleased();

private:
    // Every package path lives inside the per-test temporary folder, so no test sees another's
    // files.
    QString filePath(const QString &name) const { return m_dir->filePath(name); }

    // Both are recreated in init and dropped in cleanup, so each test row starts with no files and
    // a server with zero requests and connections.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FaultHttpServer> m_server;
};

void tst_ZorvaDownloadThread::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server = std::make_unique<FaultHttpServer>();
    QVERIFY(m_server->listen());
    TransferLimits limits;
    // A 1000 ms stall timeout lets the stalled rows exhaust all retries well within
    // transferTimeoutMs.
    limits.stallTimeoutMs = 1000;
    // A short first retry delay keeps the retried requests in interruptedTransfer from dominating
    // the run time.
    limits.firstRetryDelayMs = 20;
    setTransferLimitsForTests(limits);
}

void tst_ZorvaDownloadThread::cleanup()
{
    // Called with no argument to restore the default limits before the next test; the server goes
    // before the folder it never writes to.
    setTransferLimitsForTests();
    m_server.reset();
    m_dir.reset();
}

void tst_ZorvaDownloadThread::completeTransfer_data()
{
    QTest::addColumn<Framing>("framing");
    QTest::addColumn<Pacing>("pacing");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("existingFile");
    QTest::addColumn<bool>("direct");

    // 3 MiB is more than the reply may buffer ahead of the disk.
    QTest::newRow("with length") << Framing::ContentLength << Pacing::AtOnce << 3 * 1024 * 1024
                                 << false << true;
    // Here the file already exists with 4096 bytes more than the body, so a leftover tail would
    // show up as a size mismatch.
    QTest::newRow("replaces a longer file")
        << Framing::ContentLength << Pacing::AtOnce << 100000 << true << true;
    QTest::newRow("slow trickle") << Framing::ContentLength << Pacing::Trickle << 8192 << false
                                  << true;
    // With no length the only end marker is the server closing the connection; a 2 MiB body also
    // overwrites an existing, longer file.
    QTest::newRow("no length, ends at close")
        << Framing::CloseDelimited << Pacing::AtOnce << 2 * 1024 * 1024 << true << true;
    QTest::newRow("no length, chunked")
        << Framing::Chunked << Pacing::AtOnce << 300000 << false << true;
    // Slow enough for progress reports during the transfer, each one error 3.
    QTest::newRow("no length, ends at close, slow")
        << Framing::CloseDelimited << Pacing::Trickle << 40000 << true << true;
    QTest::newRow("no length, chunked, slow")
        << Framing::Chunked << Pacing::Trickle << 30000 << false << true;
    // The way TLS and proxied addresses go.
    QTest::newRow("with length, through Qt")
        << Framing::ContentLength << Pacing::AtOnce << 3 * 1024 * 1024 << false << false;
    QTest::newRow("no length, chunked, slow, through Qt")
        << Framing::Chunked << Pacing::Trickle << 30000 << false << false;
}

void tst_ZorvaDownloadThread::completeTransfer()
{
    QFETCH(Framing, framing);
    QFETCH(Pacing, pacing);
    QFETCH(int, size);
    QFETCH(bool, existingFile);
    QFETCH(bool, direct);
    // Chooses the fetch path for this row; the two "through Qt" rows exercise the same checks on
    // the other path.
    fetchDirectly(direct);

    const QByteArray body = noise(size, 1);
    m_server->serve(QStringLiteral("/App.zip"), body, framing, pacing);
    const QString path = filePath(QStringLiteral("App.zip"));
    if (existingFile) {
        // Prefilled with 'x' bytes and longer than the body, so the exact size and content
        // comparisons below fail if the old file were not replaced whole.
        QVERIFY(writeFile(path, QByteArray(size + 4096, 'x')));
    }
    ZorvaDownloadThread worker;
    const auto reports = recordReports(worker);
    QSignalSpy finished(&worker, &ZorvaDownloadThread::ZorvaDownloadThreadFinish);

    QVERIFY(!worker.isBusy());
    QElapsedTimer transfer;
    transfer.start();
    // Accepted requests return true, and the worker must already report busy before any byte
    // arrives.
    QVERIFY(worker.startDownload(request(m_server->url(QStringLiteral("/App.zip")), path, "u1")));
    QVERIFY(worker.isBusy());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    // Taken right at the finish report; it bounds how many progress reports the transfer may have
    // produced.
    const qint64 elapsedMs = transfer.elapsed();

    // The first three finish arguments are name, uuid and result code; the fourth, the MD5 hex
    // digest, is checked separately below.
    QCOMPARE(finished.at(0).mid(0, 3),
             (QVariantList{QStringLiteral("App"), QStringLiteral("u1"), 0}));
    QVERIFY(!worker.isBusy());
    const QByteArray written = readFile(path);
    QCOMPARE(written.size(), body.size());
    QVERIFY(written == body);
    // Hashed as it arrived, so the digest is ready with the finish report.
    QCOMPARE(finished.at(0).at(3).toString(),
             QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex()));
    // The package must be closed by the time the finish report is out, so the receiver can extract
    // or delete it at once.
    QVERIFY(!isOpenInThisProcess(path));

    // The finish report comes last; until then the worker stays busy, error 3 included.
    QCOMPARE(reports->last().kind, Report::Finish);
    QCOMPARE(countOf(*reports, Report::Finish), 1);
    // Every report except the last one, the finish, must belong to this request and come while the
    // worker is still busy.
    for (int i = 0; i < reports->size() - 1; ++i) {
        const Report &report = reports->at(i);
        QCOMPARE(report.appName, QStringLiteral("App"));
        QCOMPARE(report.uuid, QStringLiteral("u1"));
        QVERIFY(report.busy);
        if (report.kind == Report::Percent) {
            // Receivers divide by the total.
            QVERIFY(report.total > 0);
        } else {
            // With no length, each error report carries NoContentLength, the "no length" code
            // rather than a failure.
            QCOMPARE(report.value, qint64(ZorvaNetworkServer::NoContentLength));
        }
    }
    // A known length means no "no length" reports, and the final progress report must show the
    // whole body against the whole body.
    if (framing == Framing::ContentLength) {
        QCOMPARE(countOf(*reports, Report::Error), 0);
        QVERIFY(countOf(*reports, Report::Percent) > 0);
        // The finish report is last, so the one before it is the final progress report.
        const Report &lastPercent = reports->at(reports->size() - 2);
        QCOMPARE(lastPercent.value, qint64(size));
        QCOMPARE(lastPercent.total, qint64(size));
        // A new whole percent each, no more often than about every 100 ms (the first and the
        // last come regardless), however many pieces arrive.
        QVERIFY(countOf(*reports, Report::Percent) <= elapsedMs / 100 + 2);
        // The whole percentage must rise at every step: with size 8192, reports at 100 and 163
        // bytes both give 1 and would fail, while 100 then 200 give 1 then 2.
        for (int i = 1; i < reports->size() - 1; ++i) {
            QVERIFY(reports->at(i).value * 100 / size > reports->at(i - 1).value * 100 / size);
        }
    } else if (pacing == Pacing::Trickle) {
        // Trickled without a length, at least one "no length" report is expected; sent at once it
        // may finish before any is due.
        QVERIFY(countOf(*reports, Report::Error) > 0);
    }
}

void tst_ZorvaDownloadThread::outputFileCannotBeOpened_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isFolder");

    // Either the path is an existing folder or the folder that should hold the file does not
    // exist; both make the file impossible to open.
    QTest::newRow("path is a folder") << "App.zip" << true;
    QTest::newRow("folder is missing") << "missing/App.zip" << false;
}

void tst_ZorvaDownloadThread::outputFileCannotBeOpened()
{
    QFETCH(QString, name);
    QFETCH(bool, isFolder);

    const QString path = filePath(name);
    if (isFolder) {
        QVERIFY(QDir(m_dir->path()).mkdir(name));
    }
    m_server->serve(QStringLiteral("/first.zip"), "first");
    m_server->serve(QStringLiteral("/second.zip"), "second");
    ZorvaDownloadThread worker;
    QSignalSpy errors(&worker, &ZorvaDownloadThread::ZorvaDownloadThreadError);
    QSignalSpy finished(&worker, &ZorvaDownloadThread::ZorvaDownloadThreadFinish);

    // The worker logs its failure at debug level; expecting the message keeps it from counting as
    // an unexpected one.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^could't open package file "));
    QVERIFY(worker.startDownload(request(m_server->url("/first.zip"), path, "bad")));
    QTRY_COMPARE(errors.count(), 1);
    // An unopenable file is reported as error 2 through the error signal, and the worker is free
    // again right away.
    QCOMPARE(errors.at(0), (QVariantList{QStringLiteral("App"), QStringLiteral("bad"), 2}));
    QVERIFY(!worker.isBusy());

    // A finish report or a request for the refused transfer would come before the next
    // transfer's own.
    const QString secondPath = filePath(QStringLiteral("second.zip"));
    // Only now is anything requested; the checks below prove the refused transfer never reached
    // the server or produced a finish report.
    QVERIFY(worker.startDownload(request(m_server->url("/second.zip"), secondPath, "good")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    QCOMPARE(finished.at(0).mid(0, 3),
             (QVariantList{QStringLiteral("second"), QStringLiteral("good"), 0}));
    // Exactly one path requested and one connection made means the first request was dropped
    // before any network work began.
    QCOMPARE(m_server->requestedPaths(), QStringList{QStringLiteral("/second.zip")});
    QCOMPARE(m_server->connectionCount(), 1);
    QCOMPARE(errors.count(), 1);
    // The folder stays a folder, and in the missing-folder row nothing is created at that path.
    QCOMPARE(QFileInfo(path).isDir(), isFolder);
}

void tst_ZorvaDownloadThread::httpStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("resultCode");

    // 404 maps to the worker's own code 203, while the other failure statuses map to the matching
    // QNetworkReply errors.
    QTest::newRow("404 gives 203") << 404 << 203;
    QTest::newRow("403") << 403 << int(QNetworkReply::ContentAccessDenied);
    QTest::newRow("500") << 500 << int(QNetworkReply::InternalServerError);
    QTest::newRow("503") << 503 << int(QNetworkReply::ServiceUnavailableError);
    // Redirects are not followed, and their body is no package.
    QTest::newRow("302 redirect") << 302 << int(QNetworkReply::UnknownContentError);
    QTest::newRow("301 redirect") << 301 << int(QNetworkReply::UnknownContentError);
    // A 204 reply has no body yet counts as a finished transfer with result 0.
    QTest::newRow("204 is a success") << 204 << 0;
}

void tst_ZorvaDownloadThread::httpStatus()
{
    QFETCH(int, status);
    QFETCH(int, resultCode);

    // Every row serves the same short error page body, so any bytes written would come from the
    // page and not from a package.
    m_server->serveStatus(QStringLiteral("/App.zip"), status, "error page");
    const QString path = filePath(QStringLiteral("App.zip"));
    ZorvaDownloadThread worker;
    QSignalSpy percent(&worker, &ZorvaDownloadThread::ZorvaDownloadThreadPercent);
    QSignalSpy errors(&worker, &ZorvaDownloadThread::ZorvaDownloadThreadError);
    QSignalSpy finished(&worker, &ZorvaDownloadThread::ZorvaDownloadThreadFinish);

    QVERIFY(worker.startDownload(request(m_server->url("/App.zip"), path, "u1")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);

    QCOMPARE(finished.at(0).mid(0, 3),
             (QVariantList{QStringLiteral("App"), QStringLiteral("u1"), resultCode}));
    if (resultCode != 0) {
        // An error page is no package arriving: no progress, and no "no length" report.
        QCOMPARE(percent.count(), 0);
        QCOMPARE(errors.count(), 0);
    }
    QVERIFY(!worker.isBusy());
    // The output file still exists after a failing status, and it is closed.
    QVERIFY(QFileInfo(path).isFile());
    QVERIFY(!isOpenInThisProcess(path));
}

void tst_ZorvaDownloadThread::unreachableHostLeavesEmptyFile()
{
    const QString path = filePath(QStringLiteral("App.zip"));
    // An older package sits at the path; it must be truncated even though no byte ever arrives.
    QVERIFY(writeFile(path, "an older package"));
    // The address points at a port nobody listens on, so the connection is refused at once instead
    // of timing out.
    const QString url = QStringLiteral("http://127.0.0.1:%1/App.zip").arg(closedPort());
    ZorvaDownloadThread worker;
    QSignalSpy errors(&worker, &ZorvaDownloadThread::ZorvaDownloadThreadError);
    QSignalSpy finished(&worker, &ZorvaDownloadThread::ZorvaDownloadThreadFinish);

    QVERIFY(worker.startDownload(request(url, path, "u1")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);

    QCOMPARE(finished.at(0).mid(0, 3), (QVariantList{QStringLiteral("App"), QStringLiteral("u1"),
                                                     int(QNetworkReply::ConnectionRefusedError)}));
    // Nobody answered, so nobody failed to send a length either.
    QCOMPARE(errors.count(), 0);
    QVERIFY(!worker.isBusy());
    QVERIFY(QFileInfo(path).isFile());
    // Size 0 shows the file was opened and truncated before the connection attempt failed, and
    // nothing of the old content is left.
    QCOMPARE(QFileInfo(path).size(), 0);
    QVERIFY(!isOpenInThisProcess(path));
}

void tst_ZorvaDownloadThread::interruptedTransfer_data()
{
    QTest::addColumn<Pacing>("pacing");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("direct");

    // The server stalls or closes the connection at cutAt on every attempt, so all retries fail
    // the same way.
    QTest::newRow("stalled every time")
        << Pacing::StallAt << int(QNetworkReply::TimeoutError) << true;
    QTest::newRow("closed mid-body every time")
        << Pacing::CloseAt << int(QNetworkReply::RemoteHostClosedError) << true;
    QTest::newRow("stalled every time, through Qt")
        << Pacing::StallAt << int(QNetworkReply::TimeoutError) << false;
    QTest::newRow("closed mid-body every time, through Qt")
        << Pacing::CloseAt << int(QNetworkReply::RemoteHostClosedError) << false;
}

void tst_ZorvaDownloadThread::interruptedTransfer()
{
    QFETCH(Pacing, pacing);
    QFETCH(int, expected);
    QFETCH(bool, direct);
    fetchDirectly(direct);

    // A cut at 300000 of a 1 MiB body means each failed attempt has written a partial file.
    const int cutAt = 300000;
    const QByteArray body = noise(1024 * 1024, 2);
    m_server->serve(QStringLiteral("/App.zip"), body, Framing::ContentLength, pacing, cutAt);
    const QString path = filePath(QStringLiteral("App.zip"));
    ZorvaDownloadThread worker;
    QSignalSpy finished(&worker, &ZorvaDownloadThread::ZorvaDownloadThreadFinish);

    QVERIFY(worker.startDownload(request(m_server->url("/App.zip"), path, "u1")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);

    // A failed transfer reports an empty digest as its fourth argument.
    QCOMPARE(finished.at(0),
             (QVariantList{QStringLiteral("App"), QStringLiteral("u1"), expected, QString()}));
    // Every retry asked again; a server without ranges sent the start each time.
    QCOMPARE(m_server->requestCount(), transferLimits().retryCount + 1);
    QVERIFY(!worker.isBusy());
    // The file holds exactly the first 300000 bytes: each attempt started writing from the
    // beginning again instead of appending.
    QVERIFY(readFile(path) == body.left(cutAt));
    QVERIFY(!isOpenInThisProcess(path));
}

void tst_ZorvaDownloadThread::successiveRequestsReportUnderTheirOwnIds()
{
    const QByteArray first = noise(200000, 3);
    const QByteArray second = noise(70000, 4);
    m_server->serve(QStringLiteral("/first.zip"), first);
    // The second body is chunked, so the second transfer also sends "no length" error reports, all
    // of which must carry u2.
    m_server->serve(QStringLiteral("/second.zip"), second, Framing::Chunked);
    ZorvaDownloadThread worker;
    const auto reports = recordReports(worker);
    QSignalSpy finished(&worker, &ZorvaDownloadThread::ZorvaDownloadThreadFinish);

    QVERIFY(worker.startDownload(
        request(m_server->url("/first.zip"), filePath(QStringLiteral("first.zip")), "u1")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    // Taken after the first finish; since slots run inside the emit, this count includes that
    // finish report and marks where u2's reports begin.
    const int firstReports = reports->size();
    QVERIFY(worker.startDownload(
        request(m_server->url("/second.zip"), filePath(QStringLiteral("second.zip")), "u2")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, transferTimeoutMs);

    QCOMPARE(finished.at(0).mid(0, 3),
             (QVariantList{QStringLiteral("first"), QStringLiteral("u1"), 0}));
    QCOMPARE(finished.at(1).mid(0, 3),
             (QVariantList{QStringLiteral("second"), QStringLiteral("u2"), 0}));
    for (int i = 0; i < reports->size(); ++i) {
        // Every report before the boundary carries u1 and every one after carries u2, so no report
        // of the first transfer leaks into the second.
        QCOMPARE(reports->at(i).uuid, QString::fromLatin1(i < firstReports ? "u1" : "u2"));
    }
    QVERIFY(readFile(filePath(QStringLiteral("first.zip"))) == first);
    QVERIFY(readFile(filePath(QStringLiteral("second.zip"))) == second);
}

void tst_ZorvaDownloadThread::busyWorkerRefusesSecondTransfer()
{
    // Without a length every progress report is error 3, yet the transfer goes on.
    m_server->serve(QStringLiteral("/first.zip"), noise(1000000, 5), Framing::CloseDelimited,
                    Pacing::Trickle);
    // The second path is served too, so its request would be visible in requestedPaths if the
    // refusal did not hold.
    m_server->serve(QStringLiteral("/second.zip"), "second");
    const QString firstPath = filePath(QStringLiteral("first.zip"));
    const QString secondPath = filePath(QStringLiteral("second.zip"));
    ZorvaDownloadThread worker;
    QSignalSpy errors(&worker, &ZorvaDownloadThread::ZorvaDownloadThreadError);
    QSignalSpy finished(&worker, &ZorvaDownloadThread::ZorvaDownloadThreadFinish);

    QVERIFY(worker.startDownload(request(m_server->url("/first.zip"), firstPath, "u1")));
    // The first "no length" report proves the transfer is under way and still busy when the second
    // request comes.
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() > 0, transferTimeoutMs);
    QCOMPARE(errors.at(0), (QVariantList{QStringLiteral("first"), QStringLiteral("u1"), 3}));
    QVERIFY(worker.isBusy());

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^download worker busy, refused "));
    // A busy worker returns false and logs the refusal; it neither queues the request nor disturbs
    // the running transfer.
    QVERIFY(!worker.startDownload(request(m_server->url("/second.zip"), secondPath, "u2")));
    // Closing the connection ends the close-delimited body, which lets the first transfer finish.
    m_server->closeAllConnections();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);

    // Only the uuid is checked, since the result for an early close of a body without a length is
    // not what this test is about.
    QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("u1"));
    QCOMPARE(m_server->requestedPaths(), QStringList{QStringLiteral("/first.zip")});
    // The refused request never touched the disk.
    QVERIFY(!QFileInfo::exists(secondPath));
    QVERIFY(!worker.isBusy());
    // Once idle, the same worker accepts the previously refused request and completes it.
    QVERIFY(worker.startDownload(request(m_server->url("/second.zip"), secondPath, "u2")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, transferTimeoutMs);
    QCOMPARE(finished.at(1).mid(0, 3),
             (QVariantList{QStringLiteral("second"), QStringLiteral("u2"), 0}));
    QCOMPARE(readFile(secondPath), QByteArray("second"));
}

void tst_ZorvaDownloadThread::tenWorkersAtOnce()
{
    std::vector<std::unique_ptr<ZorvaDownloadThread>> workers;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    QVector<QByteArray> bodies;
    for (int i = 0; i < 10; ++i) {
        // Bodies differ in size (400000 + 1000 per index) and content, so a mixed-up file would
        // fail the comparison.
        bodies.append(noise(400000 + i * 1000, 10 + i));
        const QString urlPath = QStringLiteral("/app%1.zip").arg(i);
        // Odd indices are served chunked and even ones with a length, so both framings run side by
        // side.
        m_server->serve(urlPath, bodies.last(), i % 2 ? Framing::Chunked : Framing::ContentLength);
        workers.push_back(std::make_unique<ZorvaDownloadThread>());
        spies.push_back(std::make_unique<QSignalSpy>(
            workers.back().get(), &ZorvaDownloadThread::ZorvaDownloadThreadFinish));
    }
    // All ten are started before any wait, so the transfers overlap in the one event loop.
    for (int i = 0; i < 10; ++i) {
        const QString name = QStringLiteral("app%1.zip").arg(i);
        QVERIFY(workers[i]->startDownload(
            request(m_server->url("/" + name), filePath(name), QStringLiteral("uuid-%1").arg(i))));
    }
    for (int i = 0; i < 10; ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(spies[i]->count(), 1, transferTimeoutMs);
    }

    for (int i = 0; i < 10; ++i) {
        QCOMPARE(spies[i]->at(0).mid(0, 3), (QVariantList{QStringLiteral("app%1").arg(i),
                                                          QStringLiteral("uuid-%1").arg(i), 0}));
        QVERIFY(!workers[i]->isBusy());
        QVERIFY(readFile(filePath(QStringLiteral("app%1.zip").arg(i))) == bodies[i]);
    }
    // Exactly ten requests: no transfer was retried while sharing the event loop.
    QCOMPARE(m_server->requestCount(), 10);
}

void tst_ZorvaDownloadThread::onlyWebAddressesAreFetched_data()
{
    // %DIR% and %PORT% stand for the test's folder and server.
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("resultCode");

    // Anything that is not an http address is refused with ProtocolUnknownError before any
    // connection is made.
    const int refused = QNetworkReply::ProtocolUnknownError;
    QTest::newRow("local file") << "file://%DIR%/secret.txt" << refused;
    // The server does listen on this port, so a zero connection count shows the worker never tried
    // it.
    QTest::newRow("ftp to a listening port") << "ftp://127.0.0.1:%PORT%/App.zip" << refused;
    QTest::newRow("inline data") << "data:application/octet-stream;base64,aGVsbG8=" << refused;
    QTest::newRow("empty") << "" << refused;
    QTest::newRow("garbage") << "::not a url::" << refused;
    QTest::newRow("no scheme") << "127.0.0.1:%PORT%/App.zip" << refused;
    // Scheme matching ignores case, so upper-case HTTP is fetched like http.
    QTest::newRow("upper-case HTTP is fetched") << "HTTP://127.0.0.1:%PORT%/App.zip" << 0;
}

void tst_ZorvaDownloadThread::onlyWebAddressesAreFetched()
{
    QFETCH(QString, url);
    QFETCH(int, resultCode);

    QVERIFY(writeFile(filePath(QStringLiteral("secret.txt")), "local secret"));
    m_server->serve(QStringLiteral("/App.zip"), "package");
    // Fills in the placeholders in this row's copy of the address with the temporary folder and
    // the server's port.
    url.replace(QLatin1String("%DIR%"), m_dir->path())
        .replace(QLatin1String("%PORT%"), QString::number(m_server->port()));
    const QString path = filePath(QStringLiteral("App.zip"));
    ZorvaDownloadThread worker;
    QSignalSpy finished(&worker, &ZorvaDownloadThread::ZorvaDownloadThreadFinish);

    QVERIFY(worker.startDownload(request(url, path, "u1")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);

    QCOMPARE(finished.at(0).mid(0, 3),
             (QVariantList{QStringLiteral("App"), QStringLiteral("u1"), resultCode}));
    QVERIFY(!worker.isBusy());
    // Even a refused request leaves a file at the path, truncated to zero bytes.
    QVERIFY(QFileInfo(path).isFile());
    QVERIFY(!isOpenInThisProcess(path));
    if (resultCode == 0) {
        QCOMPARE(readFile(path), QByteArray("package"));
        QCOMPARE(m_server->requestCount(), 1);
    } else {
        QCOMPARE(QFileInfo(path).size(), 0);
        // Zero connections shows no row other than HTTP reached the server.
        QCOMPARE(m_server->connectionCount(), 0);
    }
}

void tst_ZorvaDownloadThread::failedWriteEndsTransfer()
{
    // A 2 MiB body is far larger than the 64 KiB limit below, so a write fails partway through.
    const QByteArray body = noise(2 * 1024 * 1024, 6);
    m_server->serve(QStringLiteral("/App.zip"), body);
    const QString path = filePath(QStringLiteral("App.zip"));
    ZorvaDownloadThread worker;
    QSignalSpy finished(&worker, &ZorvaDownloadThread::ZorvaDownloadThreadFinish);

    // The write failure is logged at debug level before the finish report.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^could't write package file "));
    {
        // As on a full disk: the package cannot be written whole.
        FileSizeLimit limit(64 * 1024);
        // The limit object lives only within this block, so it is in force through the finish
        // report and gone before the checks.
        QVERIFY(worker.startDownload(request(m_server->url("/App.zip"), path, "u1")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    }

    QCOMPARE(finished.at(0).mid(0, 3), (QVariantList{QStringLiteral("App"), QStringLiteral("u1"),
                                                     int(ZorvaNetworkServer::PackageNotWritten)}));
    // A disk that refuses the package is no passing trouble.
    QCOMPARE(m_server->requestCount(), 1);
    QVERIFY(!worker.isBusy());
    // Part of the body may have been written, but never the whole of it.
    QVERIFY(QFileInfo(path).size() < body.size());
    QVERIFY(!isOpenInThisProcess(path));
}

// Where in its life the worker is when it is destroyed; registered as a metatype so QFETCH can
// carry it.
enum class Stage
{
    NeverStarted,
    IdleAfterTransfer,
    JustStarted,
    MidTransfer
};
Q_DECLARE_METATYPE(Stage)

void tst_ZorvaDownloadThread::destroyWorker_data()
{
    QTest::addColumn<Stage>("stage");

    QTest::newRow("never started") << Stage::NeverStarted;
    QTest::newRow("idle after a transfer") << Stage::IdleAfterTransfer;
    QTest::newRow("right after start") << Stage::JustStarted;
    QTest::newRow("mid-transfer") << Stage::MidTransfer;
}

void tst_ZorvaDownloadThread::destroyWorker()
{
    QFETCH(Stage, stage);

    m_server->serve(QStringLiteral("/small.zip"), "small");
    // This path stalls after 100000 bytes, so a transfer of it stays open until the stall timeout.
    m_server->serve(QStringLiteral("/stall.zip"), noise(1024 * 1024, 7), Framing::ContentLength,
                    Pacing::StallAt, 100000);
    const QString path = filePath(QStringLiteral("App.zip"));
    auto worker = std::make_unique<ZorvaDownloadThread>();
    QSignalSpy finished(worker.get(), &ZorvaDownloadThread::ZorvaDownloadThreadFinish);

    switch (stage) {
    case Stage::NeverStarted:
        break;
    case Stage::IdleAfterTransfer:
        QVERIFY(worker->startDownload(request(m_server->url("/small.zip"), path, "u1")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
        break;
    case Stage::JustStarted:
        // Destroyed right after the start, possibly before the connection is even made.
        QVERIFY(worker->startDownload(request(m_server->url("/stall.zip"), path, "u1")));
        break;
    case Stage::MidTransfer:
        QVERIFY(worker->startDownload(request(m_server->url("/stall.zip"), path, "u1")));
        // Waiting until exactly 100000 bytes are on disk leaves the worker holding a stalled, open
        // connection.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(path).size(), qint64(100000), transferTimeoutMs);
        break;
    }
    // Destruction must end any transfer cleanly, without a crash and without leaving the
    // connection open.
    worker.reset();

    // The cut transfer's connection goes away with the worker.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 0, transferTimeoutMs);
    // In the NeverStarted stage no package was ever opened, so only the other stages check the
    // file handle.
    if (stage != Stage::NeverStarted) {
        QVERIFY(!isOpenInThisProcess(path));
    }
}

void tst_ZorvaDownloadThread::finishedRepliesAreReleased()
{
    m_server->serve(QStringLiteral("/App.zip"), noise(100000, 8));
    // Success, then a path the server was not told to serve, then success again, so both finished
    // and failed replies are covered.
    const QStringList urlPaths{QStringLiteral("/App.zip"), QStringLiteral("/missing.zip"),
                               QStringLiteral("/App.zip")};
    // Uses the network server directly so that its children, the replies it creates, can be
    // inspected.
    ZorvaNetworkServer server;
    QSignalSpy finished(&server, &ZorvaNetworkServer::ZorvaNetworkServerDownloadFinish);

    for (int i = 0; i < urlPaths.size(); ++i) {
        // Each request writes a different file, 0.zip to 2.zip, and each starts only after the
        // previous one finished.
        server.ZorvaNetworkServerStartDownload(
            request(m_server->url(urlPaths[i]), filePath(QStringLiteral("%1.zip").arg(i)), "u"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), i + 1, transferTimeoutMs);
    }

    // Retried because replies may be deleted later through the event loop; findChildren searches
    // the whole tree, so nested replies count too.
    QTRY_VERIFY(server.findChildren<PackageReply *>().isEmpty());
    QTRY_VERIFY(server.findChildren<QNetworkReply *>().isEmpty());
}

QTEST_GUILESS_MAIN(tst_ZorvaDownloadThread)
#include "tst_zorvadownloadthread.moc"
