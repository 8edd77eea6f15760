/*
 * Runs one package download on its worker thread. ZorvaNetworkServerStartDownload opens the
 * package file, resuming it when the resume state and the partial file allow, then checks the
 * address and sends the request. Each readyRead moves the reply's bytes into the file and reports
 * progress. When the reply finishes, attemptResult judges the attempt, and OnReplyFinished then
 * ends the transfer or schedules a retry on m_retryTimer. A watchdog aborts a reply that stays
 * silent too long. abortWith stores its reason in m_abortReason, which outranks the reply's own
 * error. A transfer that sent a request ends in finishTransfer, whose finish report carries the
 * digest only on success.
 */
#include "zorvanetworkserver.h"

#include "packagereply.h"
#include "packagerequest.h"
#include "transferpolicy.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

// As often as the network layer itself reports progress.
constexpr qint64 progressIntervalMs = 100;

bool isFetchable(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

bool isSuccessStatus(int status)
{
    return status >= 200 && status < 300;
}

} // namespace

ZorvaNetworkServer::ZorvaNetworkServer()
    : m_accessManager(new QNetworkAccessManager(this)), m_watchdog(new QTimer(this)),
      m_retryTimer(new QTimer(this))
{
    // The retry timer fires once per scheduled retry, while the watchdog keeps ticking until it is
    // stopped.
    m_retryTimer->setSingleShot(true);
    connect(m_watchdog, &QTimer::timeout, this, &ZorvaNetworkServer::OnWatchdog);
    connect(m_retryTimer, &QTimer::timeout, this, &ZorvaNetworkServer::OnRetryDue);
}

ZorvaNetworkServer::~ZorvaNetworkServer()
{
    // A live reply or a pending retry means the transfer had not ended when the object went.
    if (m_reply || m_retryTimer->isActive()) {
        // Cut off at shutdown.
        qDebug() << "download stopped " << m_request.updateUUID;
    }
    // Before the access manager, which may still hold the reply's connection.
    delete m_reply;
}

void ZorvaNetworkServer::ZorvaNetworkServerStartDownload(ZorvaNetworkServerRequestData requestData)
{
    // The object serves one download after another, so all per-transfer state is reset here. A
    // length of -1 means it is not yet known.
    m_request = requestData;
    m_resume.begin(requestData.resumeValidator);
    m_length = -1;
    m_reported = 0;
    m_retriesDone = 0;
    m_diskSpace.watch(requestData.filePath);
    qDebug() << "start dowdload " << m_request.updateUUID;
    // A file that cannot be opened ends with OutputFileError and no finish report; the worker
    // counts that error as freeing itself.
    if (!openPackage()) {
        emit ZorvaNetworkServerError(m_request.appName, m_request.updateUUID, OutputFileError);
        return;
    }
    qDebug() << requestData.url;
    if (!isFetchable(QUrl(requestData.url, QUrl::TolerantMode))) {
        // Other schemes would let a request read local files or reach non-web services.
        qDebug() << "unsupported download address " << requestData.url;
        // No request is sent; the finish report carries ProtocolUnknownError and no digest.
        finishTransfer(QNetworkReply::ProtocolUnknownError);
        return;
    }
    sendRequest();
}

void ZorvaNetworkServer::OnReplyFinished()
{
    // There is nothing to judge without a current reply.
    if (!m_reply) {
        return;
    }
    m_watchdog->stop();
    const int errorNumber = attemptResult();
    if (errorNumber != QNetworkReply::NoError) {
        qDebug() << "download failed " << m_request.updateUUID << errorNumber
                 << m_reply->errorString();
    }
    // The reply is deleted later rather than now, and cleared at once so that readyRead and the
    // watchdog see no reply until the next attempt.
    m_reply->deleteLater();
    m_reply = nullptr;
    // A disk that refuses the package is no passing trouble, though it shares its number
    // with a connection closed early.
    const bool mayRetry = (isTransientFailure(errorNumber) && m_abortReason != PackageNotWritten) ||
                          m_resume.cleanStartNeeded();
    // With a retryCount of 3, the failure after the third retry finds m_retriesDone at 3 and ends
    // the transfer.
    if (errorNumber == QNetworkReply::NoError || !mayRetry ||
        m_retriesDone >= transferLimits().retryCount) {
        finishTransfer(errorNumber);
        return;
    }
    // The delay is taken before the count rises, so the first retry uses retryDelayMs(0).
    const int delayMs = retryDelayMs(m_retriesDone);
    ++m_retriesDone;
    qDebug() << "download retry " << m_request.updateUUID << m_retriesDone << "of"
             << transferLimits().retryCount << "after error" << errorNumber << "in" << delayMs
             << "ms, at byte" << m_package.size();
    m_retryTimer->start(delayMs);
}

void ZorvaNetworkServer::OnCurrentReadyRead()
{
    // Once an attempt is aborted, late bytes are ignored.
    if (!m_reply || m_abortReason != 0) {
        return;
    }
    // Any arriving data counts as life for the watchdog, even an error page.
    m_sinceLastByte.restart();
    if (!isSuccessStatus(m_reply->httpStatus())) {
        // An error page is no part of the package; the finish report tells what happened.
        m_reply->discardWaiting();
        return;
    }
    // The response is judged once per attempt, on its first data. Progress is reported only when
    // every available byte reached the file.
    if ((m_responseAccepted || acceptResponse()) && appendAvailable()) {
        reportProgress();
    }
}

void ZorvaNetworkServer::OnWatchdog()
{
    const qint64 silentMs = m_sinceLastByte.elapsed();
    // The watchdog ticks at a quarter of the stall timeout. With a 60000 ms timeout it ticks every
    // 15000 ms, so an abort comes after 60 to 75 s of silence.
    if (!m_reply || m_abortReason != 0 || silentMs < transferLimits().stallTimeoutMs) {
        return;
    }
    qDebug() << "download stalled " << m_request.updateUUID << "no data for" << silentMs << "ms";
    abortWith(QNetworkReply::TimeoutError);
}

void ZorvaNetworkServer::OnRetryDue()
{
    // A partial file that cannot be continued is emptied first; if that fails, the transfer ends
    // without another request.
    if (!m_resume.canContinue() && m_package.size() > 0 && !startOver()) {
        finishTransfer(PackageNotWritten);
        return;
    }
    sendRequest();
}

bool ZorvaNetworkServer::openPackage()
{
    if (m_resume.canContinue() && m_package.resume(m_request.filePath)) {
        qDebug() << "download resumes " << m_request.updateUUID << "at byte" << m_package.size();
        return true;
    }
    // Without a usable partial file the validator is dropped, so the server's answer is not judged
    // against a file that was never resumed.
    m_resume.forget();
    return m_package.create(m_request.filePath);
}

void ZorvaNetworkServer::sendRequest()
{
    QNetworkRequest request(QUrl(m_request.url, QUrl::TolerantMode));
    // A compressed answer would make the lengths and ranges count other bytes than the file's.
    request.setRawHeader("Accept-Encoding", "identity");
    m_resume.prepare(request, m_package.size());
    // These are reset per attempt, so the new reply is judged afresh and an earlier abort reason
    // does not carry over.
    m_responseAccepted = false;
    m_abortReason = 0;
    m_reply = sendPackageRequest(*m_accessManager, request, this);
    // The connections are queued, so the reply's signals are handled after the code that raised
    // them has returned.
    connect(m_reply, &PackageReply::readyRead, this, &ZorvaNetworkServer::OnCurrentReadyRead,
            Qt::QueuedConnection);
    connect(m_reply, &PackageReply::finished, this, &ZorvaNetworkServer::OnReplyFinished,
            Qt::QueuedConnection);
    m_sinceLastByte.start();
    m_watchdog->start(qMax(10, transferLimits().stallTimeoutMs / 4));
}

bool ZorvaNetworkServer::acceptResponse()
{
    m_responseAccepted = true;
    // judge() decides whether the answer continues the partial file, replaces it, or cannot be
    // used.
    switch (m_resume.judge(*m_reply, m_package.size())) {
    case PackageResume::Answer::Unusable:
        qDebug() << "download resume refused " << m_request.updateUUID << "asked from byte"
                 << m_package.size() << "got" << m_reply->rawHeader("Content-Range");
        abortWith(QNetworkReply::UnknownContentError);
        return false;
    case PackageResume::Answer::Replaces:
        qDebug() << "download starts over " << m_request.updateUUID << "from byte"
                 << m_package.size();
        if (!startOver()) {
            abortWith(PackageNotWritten);
            return false;
        }
        break;
    case PackageResume::Answer::Continues:
        break;
    }
    // The length is read after a possible start-over, so it is measured against the bytes actually
    // kept.
    m_length = packageLength(*m_reply);
    // A newly named validator is passed on at once, so that a later run can resume this package.
    if (m_resume.keepValidatorOf(*m_reply)) {
        emit ZorvaNetworkServerResumable(m_request.appName, m_request.updateUUID,
                                         m_resume.validator());
    }
    if (!m_diskSpace.fits(m_package.size(), m_length)) {
        abortWith(PackageNotWritten);
        return false;
    }
    return true;
}

bool ZorvaNetworkServer::startOver()
{
    // The file starts again from nothing, so the disk space is watched afresh.
    m_diskSpace.watch(m_request.filePath);
    return m_package.startOver();
}

bool ZorvaNetworkServer::appendAvailable()
{
    // The loop drains everything the reply holds until appendFrom reports 0. A negative count
    // means the write failed.
    for (;;) {
        const qint64 moved = m_package.appendFrom(*m_reply);
        if (moved == 0) {
            return true;
        }
        // Space is checked again after each piece, since the disk may fill while the transfer
        // runs.
        if (moved < 0 || !m_diskSpace.stillFits(m_package.size(), m_length)) {
            abortWith(PackageNotWritten);
            return false;
        }
    }
}

void ZorvaNetworkServer::reportProgress()
{
    if (m_length <= 0) {
        // An unknown or zero length gives an error report for every piece read, but the transfer
        // goes on.
        emit ZorvaNetworkServerError(m_request.appName, m_request.updateUUID, NoContentLength);
        return;
    }
    // A new whole percent at most every progressIntervalMs, and always the last byte: the
    // front end shows no more, and a report per piece read would wake the main thread
    // thousands of times a second. A transfer that starts over sends nothing until it passes
    // what was already shown.
    const auto percentOf = [this](qint64 bytes) {
        return bytes * 100 / m_length;
    };
    const bool complete = m_package.size() == m_length;
    // With m_length 1000, 15 bytes held and 9 shown, the percents are 1 and 0, so a report goes
    // out if the interval has passed.
    if (percentOf(m_package.size()) <= percentOf(m_reported) ||
        (!complete && m_reported > 0 && !m_sinceReport.hasExpired(progressIntervalMs))) {
        return;
    }
    m_reported = m_package.size();
    m_sinceReport.start();
    emit ZorvaNetworkServerDownloadPercent(m_request.appName, m_request.updateUUID,
                                           m_package.size(), m_length);
}

void ZorvaNetworkServer::abortWith(int errorNumber)
{
    // The reason is stored before the abort, so attemptResult reports it and not the error the
    // abort itself produces.
    m_abortReason = errorNumber;
    if (m_reply) {
        m_reply->abort();
    }
}

int ZorvaNetworkServer::attemptResult()
{
    if (m_abortReason != 0) {
        return m_abortReason;
    }
    const int errorNumber = m_reply->error();
    // judgeFailure sees every attempt that was not aborted, even one that failed.
    m_resume.judgeFailure(*m_reply, m_package.size());
    if (errorNumber != QNetworkReply::NoError) {
        return errorNumber;
    }
    if (!isSuccessStatus(m_reply->httpStatus())) {
        // Redirects are not followed, so a 3xx answer carries no package.
        qDebug() << "unexpected http status " << m_reply->httpStatus();
        return QNetworkReply::UnknownContentError;
    }
    // Bytes still waiting at finish are written here. A reply with no readyRead before it is
    // judged now.
    if ((!m_responseAccepted && !acceptResponse()) || !appendAvailable()) {
        return m_abortReason;
    }
    reportProgress();
    // A 204 answer has no body, whatever length it names.
    if (m_length > 0 && m_package.size() != m_length && m_reply->httpStatus() != 204) {
        qDebug() << "package shorter than its length " << m_request.updateUUID << m_package.size()
                 << "of" << m_length;
        // A short package counts as a connection closed early, the error OnReplyFinished weighs
        // when deciding on a retry.
        return QNetworkReply::RemoteHostClosedError;
    }
    return QNetworkReply::NoError;
}

void ZorvaNetworkServer::finishTransfer(int errorNumber)
{
    // Both timers stop, so no watchdog tick or retry follows the finish report.
    m_watchdog->stop();
    m_retryTimer->stop();
    // The file is closed before the digest is read, so the digest covers the whole package.
    m_package.close();
    const QString digest = errorNumber == QNetworkReply::NoError ? m_package.digest() : QString();
    emit ZorvaNetworkServerDownloadFinish(m_request.appName, m_request.updateUUID, errorNumber,
                                          digest);
    qDebug() << "download finished";
}
