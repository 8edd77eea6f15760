/*
 * Fetches one package answer through sendPackageRequest, with the direct-socket switch set as
 * asked, and reports how the reply ended. The body is collected as each piece is announced.
 * fetchDirectly changes only that switch in the shared transfer limits.
 */
#include "packagefetch.h"

#include "directhttpreply.h"
#include "packagereply.h"
#include "packagerequest.h"
#include "transferpolicy.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>

void fetchDirectly(bool direct)
{
    TransferLimits limits = transferLimits();
    limits.directHttp = direct;
    setTransferLimitsForTests(limits);
}

PackageFetchOutcome fetchPackage(const QUrl &url, bool direct, int timeoutMs,
                                 const QByteArray &range)
{
    fetchDirectly(direct);
    QNetworkAccessManager manager;
    QObject owner;
    QNetworkRequest request(url);
    // Identity encoding keeps the received body byte for byte equal to what the server sent, so a
    // test can compare it whole.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!range.isEmpty()) {
        request.setRawHeader("Range", range);
    }
    PackageReply *reply = sendPackageRequest(manager, request, &owner);
    PackageFetchOutcome outcome;
    outcome.direct = qobject_cast<DirectHttpReply *>(reply) != nullptr;
    const auto drain = [&] {
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        for (qint64 length; (length = reply->read(buffer.data(), buffer.size())) > 0;) {
            outcome.body += buffer.left(int(length));
        }
    };
    QObject::connect(reply, &PackageReply::readyRead, &owner, drain, Qt::QueuedConnection);
    QSignalSpy finished(reply, &PackageReply::finished);
    // On timeout the outcome keeps finishedCount 0 and error -1, which any test expecting a finish
    // rejects.
    if (!QTest::qWaitFor([&] { return finished.count() > 0; }, timeoutMs)) {
        return outcome;
    }
    // Reads whatever arrived after the last queued readyRead ran, so the body is complete.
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
