#include "directhttpreply.h"
#include "faulthttpserver.h"
#include "packagefetch.h"
#include "packagefixture.h"
#include "packagereply.h"
#include "packagerequest.h"
#include "transferpolicy.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using Framing = FaultHttpServer::Framing;
using Pacing = FaultHttpServer::Pacing;

namespace {

constexpr int transferTimeoutMs = 30000;

} // namespace

class tst_PackageReply : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void bothWaysAnswerAlike_data();
    void bothWaysAnswerAlike();
    void abortEndsTheAnswerOnce_data();
    void abortEndsTheAnswerOnce();
    void onlyPlainUnproxiedAddressesGoDirect_data();
    void onlyPlainUnproxiedAddressesGoDirect();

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

    const PackageFetchOutcome direct = fetchPackage(url, true, transferTimeoutMs, range);
    const PackageFetchOutcome qt = fetchPackage(url, false, transferTimeoutMs, range);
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
    fetchDirectly(direct);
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

QTEST_GUILESS_MAIN(tst_PackageReply)
#include "tst_packagereply.moc"
