#include "packagefile.h"

#include "packagereply.h"

#include <QDebug>
#include <QFile>

namespace {

// Unbuffered, so that every piece is on disk as soon as it has been read.
constexpr QIODevice::OpenMode unbuffered = QIODevice::Unbuffered;

} // namespace

PackageFile::PackageFile() = default;

PackageFile::~PackageFile() = default;

bool PackageFile::create(const QString &path)
{
    m_digest.reset();
    m_written = 0;
    m_file = std::make_unique<QFile>(path);
    if (m_file->exists()) {
        m_file->remove();
    }
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate | unbuffered)) {
        qDebug() << "could't open package file " << path << m_file->errorString();
        m_file.reset();
        return false;
    }
    return true;
}

bool PackageFile::resume(const QString &path)
{
    m_digest.reset();
    m_written = 0;
    m_file = std::make_unique<QFile>(path);
    if (m_file->exists() && m_file->open(QIODevice::ReadWrite | unbuffered) && hashWhatIsThere()) {
        return true;
    }
    m_file.reset();
    return false;
}

bool PackageFile::hashWhatIsThere()
{
    // Read once, so that the digest of the whole package is ready when its last byte is.
    for (;;) {
        const qint64 length = m_file->read(m_digest.freeBuffer(), DigestThread::bufferSize);
        if (length < 0) {
            qDebug() << "could't read package file " << m_file->fileName() << m_file->errorString();
            m_digest.reset();
            m_written = 0;
            return false;
        }
        if (length == 0) {
            return m_file->seek(m_written);
        }
        m_digest.add(length);
        m_written += length;
    }
}

qint64 PackageFile::appendFrom(PackageReply &source)
{
    // The hash reads the same buffer after the write, while the next piece is being moved.
    char *buffer = m_digest.freeBuffer();
    const qint64 length = source.read(buffer, DigestThread::bufferSize);
    if (length <= 0) {
        return 0;
    }
    if (m_file->write(buffer, length) != length) {
        qDebug() << "could't write package file " << m_file->fileName() << m_file->errorString();
        return -1;
    }
    m_digest.add(length);
    m_written += length;
    return length;
}

bool PackageFile::startOver()
{
    m_digest.reset();
    m_written = 0;
    if (!m_file->resize(0) || !m_file->seek(0)) {
        qDebug() << "could't empty package file " << m_file->fileName() << m_file->errorString();
        return false;
    }
    return true;
}

void PackageFile::close()
{
    m_file.reset();
}

QString PackageFile::digest()
{
    return QString::fromLatin1(m_digest.result());
}
