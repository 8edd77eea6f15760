#include "zorvanetworkserver.h"

#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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
    : m_accessManager(new QNetworkAccessManager(this)), m_chunk(new char[chunkSize])
{}

ZorvaNetworkServer::~ZorvaNetworkServer()
{
    if (m_reply) {
        // Cut off at shutdown; the access manager deletes the reply with itself.
        qDebug() << "download stopped " << m_request.updateUUID;
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void ZorvaNetworkServer::ZorvaNetworkServerStartDownload(ZorvaNetworkServerRequestData requestData)
{
    m_request = requestData;
    qDebug() << "start dowdload " << m_request.updateUUID;
    if (!openOutputFile(requestData.filePath)) {
        emit ZorvaNetworkServerError(m_request.appName, m_request.updateUUID, OutputFileError);
        return;
    }
    qDebug() << requestData.url;
    const QUrl url(requestData.url, QUrl::TolerantMode);
    if (!isFetchable(url)) {
        // Other schemes would let a request read local files or reach non-web services.
        qDebug() << "unsupported download address " << requestData.url;
        finishTransfer(QNetworkReply::ProtocolUnknownError);
        return;
    }
    m_writeFailed = false;
    m_reply = m_accessManager->get(QNetworkRequest(url));
    m_reply->setReadBufferSize(readBufferSize);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &ZorvaNetworkServer::OnUpdateProgress,
            Qt::QueuedConnection);
    connect(m_reply, &QNetworkReply::readyRead, this, &ZorvaNetworkServer::OnCurrentReadyRead,
            Qt::QueuedConnection);
    connect(m_reply, &QNetworkReply::finished, this, &ZorvaNetworkServer::OnReplyFinished,
            Qt::QueuedConnection);
}

void ZorvaNetworkServer::OnUpdateProgress(qint64 received, qint64 total)
{
    // A failed request reports progress too: 0 of 0 when nobody answered, or the bytes of
    // an error page. That is no package arriving; the finish report tells what happened.
    if (!m_reply || m_reply->error() != QNetworkReply::NoError ||
        !isSuccessStatus(httpStatus(m_reply))) {
        return;
    }
    if (total <= 0) {
        emit ZorvaNetworkServerError(m_request.appName, m_request.updateUUID, NoContentLength);
        return;
    }
    emit ZorvaNetworkServerDownloadPercent(m_request.appName, m_request.updateUUID, received,
                                           total);
}

void ZorvaNetworkServer::OnReplyFinished()
{
    if (!m_reply) {
        return;
    }
    int errorNumber = m_reply->error();
    if (errorNumber == QNetworkReply::NoError && !isSuccessStatus(httpStatus(m_reply))) {
        // Redirects are not followed, so a 3xx answer carries no package.
        qDebug() << "unexpected http status " << httpStatus(m_reply);
        errorNumber = QNetworkReply::UnknownContentError;
    }
    if (errorNumber == QNetworkReply::NoError && !m_writeFailed) {
        appendAvailable();
    }
    if (errorNumber == QNetworkReply::NoError && m_writeFailed) {
        // The transfer went through but the package on disk is incomplete.
        errorNumber = QNetworkReply::OperationCanceledError;
    }
    if (errorNumber != QNetworkReply::NoError) {
        qDebug() << "download failed " << m_request.updateUUID << errorNumber
                 << m_reply->errorString();
    }
    m_reply->close();
    m_reply->deleteLater();
    m_reply = nullptr;
    finishTransfer(errorNumber);
}

void ZorvaNetworkServer::OnCurrentReadyRead()
{
    if (!m_reply || !m_outputFile || m_writeFailed) {
        return;
    }
    if (!appendAvailable()) {
        m_reply->abort();
    }
}

bool ZorvaNetworkServer::openOutputFile(const QString &filePath)
{
    if (QFile::exists(filePath)) {
        QFile::remove(filePath);
    }
    // Unbuffered, so that every chunk is on disk as soon as it has been read.
    m_outputFile = std::make_unique<QFile>(filePath);
    if (!m_outputFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        qDebug() << "could't open package file " << filePath << m_outputFile->errorString();
        m_outputFile.reset();
        return false;
    }
    return true;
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
            m_writeFailed = true;
            return false;
        }
    }
}

void ZorvaNetworkServer::finishTransfer(int errorNumber)
{
    m_outputFile.reset();
    emit ZorvaNetworkServerDownloadFinish(m_request.appName, m_request.updateUUID, errorNumber);
    qDebug() << "download finished";
}
