#include "digestthread.h"

#include <QDebug>

#include <openssl/evp.h>

DigestThread::DigestThread()
    : m_buffers(new char[slotCount * bufferSize]), m_hash(EVP_MD_CTX_new(), EVP_MD_CTX_free)
{
    startHash();
}

DigestThread::~DigestThread()
{
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_queuedChanged.notify_all();
    m_thread.join();
}

char *DigestThread::freeBuffer()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Started with the first transfer, so that an idle download worker has no thread for it.
    if (!m_thread.joinable()) {
        m_thread = std::thread(&DigestThread::hashQueued, this);
    }
    m_queuedChanged.wait(lock, [this] { return m_queued < slotCount; });
    return m_buffers.get() + m_nextFree * bufferSize;
}

void DigestThread::add(qint64 length)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lengths[m_nextFree] = length;
        m_nextFree = (m_nextFree + 1) % slotCount;
        ++m_queued;
    }
    m_queuedChanged.notify_all();
}

QByteArray DigestThread::result()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    waitUntilHashed(lock);
    // Finished on a copy: more bytes may follow the ones hashed so far.
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> finished(EVP_MD_CTX_new(),
                                                                       EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_hashStarted || !EVP_MD_CTX_copy_ex(finished.get(), m_hash.get()) ||
        !EVP_DigestFinal_ex(finished.get(), digest, &length)) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

void DigestThread::reset()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    waitUntilHashed(lock);
    startHash();
}

void DigestThread::waitUntilHashed(std::unique_lock<std::mutex> &lock)
{
    m_queuedChanged.wait(lock, [this] { return m_queued == 0; });
}

void DigestThread::hashQueued()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_queuedChanged.wait(lock, [this] { return m_queued > 0 || m_stopping; });
        if (m_queued == 0) {
            return;
        }
        const char *buffer = m_buffers.get() + m_nextQueued * bufferSize;
        const qint64 length = m_lengths[m_nextQueued];
        // The owner fills other slots meanwhile; this one stays queued until it is hashed.
        lock.unlock();
        if (m_hashStarted) {
            EVP_DigestUpdate(m_hash.get(), buffer, size_t(length));
        }
        lock.lock();
        m_nextQueued = (m_nextQueued + 1) % slotCount;
        --m_queued;
        m_queuedChanged.notify_all();
    }
}

void DigestThread::startHash()
{
    // Without MD5 (a FIPS-only OpenSSL) every digest comes out empty, so no package passes.
    m_hashStarted = m_hash && EVP_DigestInit_ex(m_hash.get(), EVP_md5(), nullptr);
    if (!m_hashStarted) {
        qDebug() << "MD5 unavailable";
    }
}
