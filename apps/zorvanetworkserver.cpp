#include "zorvanetworkserver.h"

#include "transferpolicy.h"

#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

// Caps what the network layer buffers ahead of the disk writes; without it a fast server
// fills memory with the package faster than the file takes it. With ten transfers at once,
// half a megabyte cost the least processor time: larger caps leave the buffered data cold
// by the time it is written, smaller ones multiply the thread switches.
constexpr qint64 readBufferSize = 512 * 1024;

// The package passes from the reply to the file through one small buffer that is reused, so
// the file writes copy from memory the processor has just touched. Fresh arrays per read
// were clearly slower with ten transfers at once.
constexpr qint64 chunkSize = 64 * 1024;

// The free space is looked at again after this many bytes, so that other writers filling
// the same disk are noticed while the package arrives.
// Below the margin, so that no transfer overshoots it.
constexpr qint64 spaceCheckInterval = 1024 * 1024;

bool isFetchable(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isSuccessStatus(int status)
{
    return status >= 200 && status < 300;
}

} // namespace

ZorvaNetworkServer::ZorvaNetworkServer()
    : m_accessManager(new QNetworkAccessManager(this)), m_watchdog(new QTimer(this)),
      m_retryTimer(new QTimer(this)), m_chunk(new char[chunkSize]), m_hash(QCryptographicHash::Md5)
{
    m_retryTimer->setSingleShot(true);
    connect(m_watchdog, &QTimer::timeout, this, &ZorvaNetworkServer::OnWatchdog);
    connect(m_retryTimer, &QTimer::timeout, this, &ZorvaNetworkServer::OnRetryDue);
}

ZorvaNetworkServer::~ZorvaNetworkServer()
{
    if (m_reply || m_retryTimer->isActive()) {
        // Cut off at shutdown; the access manager deletes the reply with itself.
        qDebug() << "download stopped " << m_request.updateUUID;
    }
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void ZorvaNetworkServer::ZorvaNetworkServerStartDownload(ZorvaNetworkServerRequestData requestData)
{
    m_request = requestData;
    m_validator = requestData.resumeValidator;
    m_hash.reset();
    m_written = 0;
    m_length = -1;
    m_reported = 0;
    m_spaceCheckedAt = 0;
    m_retriesDone = 0;
    m_restartClean = false;
    qDebug() << "start dowdload " << m_request.updateUUID;
    if (!openOutputFile(requestData.filePath, !m_validator.isEmpty())) {
        emit ZorvaNetworkServerError(m_request.appName, m_request.updateUUID, OutputFileError);
        return;
    }
    qDebug() << requestData.url;
    if (!isFetchable(QUrl(requestData.url, QUrl::TolerantMode))) {
        // Other schemes would let a request read local files or reach non-web services.
        qDebug() << "unsupported download address " << requestData.url;
        finishTransfer(QNetworkReply::ProtocolUnknownError);
        return;
    }
    sendRequest();
}

void ZorvaNetworkServer::OnReplyFinished()
{
    if (!m_reply) {
        return;
    }
    m_watchdog->stop();
    const int errorNumber = attemptResult();
    if (errorNumber != QNetworkReply::NoError) {
        qDebug() << "download failed " << m_request.updateUUID << errorNumber
                 << m_reply->errorString();
    }
    m_reply->close();
    m_reply->deleteLater();
    m_reply = nullptr;
    // A disk that refuses the package is no passing trouble, though it shares its number
    // with a connection closed early.
    const bool mayRetry =
        (isTransientFailure(errorNumber) && m_abortReason != PackageNotWritten) || m_restartClean;
    if (errorNumber == QNetworkReply::NoError || !mayRetry ||
        m_retriesDone >= transferLimits().retryCount) {
        finishTransfer(errorNumber);
        return;
    }
    const int delayMs = retryDelayMs(m_retriesDone);
    ++m_retriesDone;
    qDebug() << "download retry " << m_request.updateUUID << m_retriesDone << "of"
             << transferLimits().retryCount << "after error" << errorNumber << "in" << delayMs
             << "ms, at byte" << m_written;
    m_retryTimer->start(delayMs);
}

void ZorvaNetworkServer::OnCurrentReadyRead()
{
    if (!m_reply || m_abortReason != 0) {
        return;
    }
    m_sinceLastByte.restart();
    if (!isSuccessStatus(httpStatus(m_reply))) {
        // An error page is no part of the package; the finish report tells what happened.
        m_reply->readAll();
        return;
    }
    if ((m_responseAccepted || acceptResponse()) && appendAvailable()) {
        reportProgress();
    }
}

void ZorvaNetworkServer::OnWatchdog()
{
    const qint64 silentMs = m_sinceLastByte.elapsed();
    if (!m_reply || m_abortReason != 0 || silentMs < transferLimits().stallTimeoutMs) {
        return;
    }
    qDebug() << "download stalled " << m_request.updateUUID << "no data for" << silentMs << "ms";
    abortWith(QNetworkReply::TimeoutError);
}

void ZorvaNetworkServer::OnRetryDue()
{
    // Without a validator nobody can tell whether the rest would belong to the same file.
    if ((m_restartClean || m_validator.isEmpty()) && m_written > 0 && !startOver()) {
        finishTransfer(PackageNotWritten);
        return;
    }
    m_restartClean = false;
    sendRequest();
}

bool ZorvaNetworkServer::openOutputFile(const QString &filePath, bool resume)
{
    m_outputFile = std::make_unique<QFile>(filePath);
    if (resume && m_outputFile->exists()) {
        // Unbuffered, so that every chunk is on disk as soon as it has been read.
        if (m_outputFile->open(QIODevice::ReadWrite | QIODevice::Unbuffered) &&
            hashPackageOnDisk()) {
            qDebug() << "download resumes " << m_request.updateUUID << "at byte" << m_written;
            return true;
        }
        m_outputFile->close();
        m_validator.clear();
    }
    if (m_outputFile->exists()) {
        m_outputFile->remove();
    }
    if (!m_outputFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        qDebug() << "could't open package file " << filePath << m_outputFile->errorString();
        m_outputFile.reset();
        return false;
    }
    return true;
}

bool ZorvaNetworkServer::hashPackageOnDisk()
{
    // Read once, so that the digest of the whole package is ready when its last byte is.
    for (;;) {
        const qint64 length = m_outputFile->read(m_chunk.get(), chunkSize);
        if (length < 0) {
            qDebug() << "could't read package file " << m_outputFile->fileName()
                     << m_outputFile->errorString();
            m_hash.reset();
            m_written = 0;
            return false;
        }
        if (length == 0) {
            return m_outputFile->seek(m_written);
        }
        m_hash.addData(m_chunk.get(), int(length));
        m_written += length;
    }
}

void ZorvaNetworkServer::sendRequest()
{
    QNetworkRequest request(QUrl(m_request.url, QUrl::TolerantMode));
    // A compressed answer would make the lengths and ranges count other bytes than the file's.
    request.setRawHeader("Accept-Encoding", "identity");
    if (m_written > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_written) + '-');
        request.setRawHeader("If-Range", m_validator.toLatin1());
    }
    m_responseAccepted = false;
    m_abortReason = 0;
    m_reply = m_accessManager->get(request);
    m_reply->setReadBufferSize(readBufferSize);
    connect(m_reply, &QNetworkReply::readyRead, this, &ZorvaNetworkServer::OnCurrentReadyRead,
            Qt::QueuedConnection);
    connect(m_reply, &QNetworkReply::finished, this, &ZorvaNetworkServer::OnReplyFinished,
            Qt::QueuedConnection);
    m_sinceLastByte.start();
    m_watchdog->start(qMax(10, transferLimits().stallTimeoutMs / 4));
}

bool ZorvaNetworkServer::acceptResponse()
{
    m_responseAccepted = true;
    const bool partial = httpStatus(m_reply) == 206;
    if (partial && contentRangeStart(*m_reply) != m_written) {
        qDebug() << "download resume refused " << m_request.updateUUID << "asked from byte"
                 << m_written << "got" << m_reply->rawHeader("Content-Range");
        m_restartClean = true;
        abortWith(QNetworkReply::UnknownContentError);
        return false;
    }
    if (!partial && m_written > 0) {
        // The package changed, or the server does not send parts: all of it comes again.
        qDebug() << "download starts over " << m_request.updateUUID << "from byte" << m_written;
        if (!startOver()) {
            abortWith(PackageNotWritten);
            return false;
        }
    }
    m_length = packageLength(*m_reply);
    const QString validator = validatorOf(*m_reply);
    if (validator != m_validator && !(partial && validator.isEmpty())) {
        m_validator = validator;
        emit ZorvaNetworkServerResumable(m_request.appName, m_request.updateUUID, validator);
    }
    return m_length <= 0 || hasRoomFor(m_length - m_written);
}

bool ZorvaNetworkServer::startOver()
{
    m_hash.reset();
    m_written = 0;
    m_spaceCheckedAt = 0;
    m_restartClean = false;
    if (!m_outputFile->resize(0) || !m_outputFile->seek(0)) {
        qDebug() << "could't empty package file " << m_outputFile->fileName()
                 << m_outputFile->errorString();
        return false;
    }
    return true;
}

bool ZorvaNetworkServer::hasRoomFor(qint64 bytes)
{
    m_spaceCheckedAt = m_written;
    const qint64 available = freeSpaceAt(m_request.filePath);
    const qint64 margin = transferLimits().freeSpaceMargin;
    if (available < 0 || available - margin >= bytes) {
        return true;
    }
    qDebug() << "not enough disk space for package " << m_request.filePath << "needs" << bytes
             << "bytes and" << margin << "to spare," << available << "free";
    abortWith(PackageNotWritten);
    return false;
}

bool ZorvaNetworkServer::appendAvailable()
{
    for (;;) {
        const qint64 length = m_reply->read(m_chunk.get(), chunkSize);
        if (length <= 0) {
            return true;
        }
        if (m_outputFile->write(m_chunk.get(), length) != length) {
            qDebug() << "could't write package file " << m_outputFile->fileName()
                     << m_outputFile->errorString();
            abortWith(PackageNotWritten);
            return false;
        }
        // Hashed while the bytes are still in the cache, so no second pass over the package
        // is ever needed.
        m_hash.addData(m_chunk.get(), int(length));
        m_written += length;
        if (m_written - m_spaceCheckedAt >= spaceCheckInterval &&
            !hasRoomFor(m_length > 0 ? m_length - m_written : 0)) {
            return false;
        }
    }
}

void ZorvaNetworkServer::reportProgress()
{
    if (m_length <= 0) {
        emit ZorvaNetworkServerError(m_request.appName, m_request.updateUUID, NoContentLength);
        return;
    }
    // A transfer that starts over sends nothing until it passes what was already shown.
    if (m_written <= m_reported) {
        return;
    }
    m_reported = m_written;
    emit ZorvaNetworkServerDownloadPercent(m_request.appName, m_request.updateUUID, m_written,
                                           m_length);
}

void ZorvaNetworkServer::abortWith(int errorNumber)
{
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
    if (httpStatus(m_reply) == 416 && m_written > 0) {
        // The part on disk is as long as the package or longer: only a clean start tells.
        m_restartClean = true;
    }
    if (errorNumber != QNetworkReply::NoError) {
        return errorNumber;
    }
    if (!isSuccessStatus(httpStatus(m_reply))) {
        // Redirects are not followed, so a 3xx answer carries no package.
        qDebug() << "unexpected http status " << httpStatus(m_reply);
        return QNetworkReply::UnknownContentError;
    }
    if ((!m_responseAccepted && !acceptResponse()) || !appendAvailable()) {
        return m_abortReason;
    }
    reportProgress();
    // A 204 answer has no body, whatever length it names.
    if (m_length > 0 && m_written != m_length && httpStatus(m_reply) != 204) {
        qDebug() << "package shorter than its length " << m_request.updateUUID << m_written << "of"
                 << m_length;
        return QNetworkReply::RemoteHostClosedError;
    }
    return QNetworkReply::NoError;
}

void ZorvaNetworkServer::finishTransfer(int errorNumber)
{
    m_watchdog->stop();
    m_retryTimer->stop();
    m_outputFile.reset();
    const QString digest = errorNumber == QNetworkReply::NoError
                               ? QString::fromLatin1(m_hash.result().toHex())
                               : QString();
    emit ZorvaNetworkServerDownloadFinish(m_request.appName, m_request.updateUUID, errorNumber,
                                          digest);
    qDebug() << "download finished";
}
