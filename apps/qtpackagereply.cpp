#include "qtpackagereply.h"

#include <QNetworkReply>

namespace {

// Caps what the network layer buffers ahead of the disk writes; without it a fast server
// fills memory with the package faster than the file takes it. With ten transfers at once,
// half a megabyte cost the least processor time: larger caps leave the buffered data cold
// by the time it is written, smaller ones multiply the thread switches.
constexpr qint64 readBufferSize = 512 * 1024;

} // namespace

QtPackageReply::QtPackageReply(QNetworkReply *reply, QObject *parent)
    : PackageReply(parent), m_reply(reply)
{
    m_reply->setReadBufferSize(readBufferSize);
    connect(m_reply, &QNetworkReply::readyRead, this, &PackageReply::readyRead);
    connect(m_reply, &QNetworkReply::finished, this, &PackageReply::finished);
}

QtPackageReply::~QtPackageReply()
{
    if (!m_reply) {
        return;
    }
    m_reply->disconnect(this);
    m_reply->abort();
    m_reply->deleteLater();
}

qint64 QtPackageReply::read(char *data, qint64 maxLength)
{
    return qMax<qint64>(0, m_reply->read(data, maxLength));
}

void QtPackageReply::discardWaiting()
{
    m_reply->readAll();
}

void QtPackageReply::abort()
{
    m_reply->abort();
}

int QtPackageReply::error() const
{
    return m_reply->error();
}

QString QtPackageReply::errorString() const
{
    return m_reply->errorString();
}

int QtPackageReply::httpStatus() const
{
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QByteArray QtPackageReply::rawHeader(const QByteArray &name) const
{
    return m_reply->rawHeader(name);
}
