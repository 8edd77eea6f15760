#include "digestthread.h"

DigestThread::DigestThread()
    : m_buffers(new char[slotCount * bufferSize]), m_hash(QCryptographicHash::Md5)
{}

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
    return m_hash.result().toHex();
}

void DigestThread::reset()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    waitUntilHashed(lock);
    m_hash.reset();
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
        m_hash.addData(buffer, int(length));
        lock.lock();
        m_nextQueued = (m_nextQueued + 1) % slotCount;
        --m_queued;
        m_queuedChanged.notify_all();
    }
}
