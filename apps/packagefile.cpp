#include "packagefile.h"

#include <QDebug>
#include <QFile>

namespace {

// The package passes from the reply to the file through one small buffer that is reused, so
// the file writes copy from memory the processor has just touched. Fresh arrays per read
// were clearly slower with ten transfers at once.
constexpr qint64 chunkSize = 64 * 1024;

// Unbuffered, so that every piece is on disk as soon as it has been read.
constexpr QIODevice::OpenMode unbuffered = QIODevice::Unbuffered;

} // namespace

PackageFile::PackageFile() : m_chunk(new char[chunkSize]), m_hash(QCryptographicHash::Md5)
{}

PackageFile::~PackageFile() = default;

bool PackageFile::create(const QString &path)
{
    m_hash.reset();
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
    m_hash.reset();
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
        const qint64 length = m_file->read(m_chunk.get(), chunkSize);
        if (length < 0) {
            qDebug() << "could't read package file " << m_file->fileName() << m_file->errorString();
            m_hash.reset();
            m_written = 0;
            return false;
        }
        if (length == 0) {
            return m_file->seek(m_written);
        }
        m_hash.addData(m_chunk.get(), int(length));
        m_written += length;
    }
}

qint64 PackageFile::appendFrom(QIODevice &source)
{
    const qint64 length = source.read(m_chunk.get(), chunkSize);
    if (length <= 0) {
        return 0;
    }
    if (m_file->write(m_chunk.get(), length) != length) {
        qDebug() << "could't write package file " << m_file->fileName() << m_file->errorString();
        return -1;
    }
    // Hashed while the bytes are still in the cache, so no second pass over the package is
    // ever needed.
    m_hash.addData(m_chunk.get(), int(length));
    m_written += length;
    return length;
}

bool PackageFile::startOver()
{
    m_hash.reset();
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

QString PackageFile::digest() const
{
    return QString::fromLatin1(m_hash.result().toHex());
}
