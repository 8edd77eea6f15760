#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct evp_md_ctx_st;

// Computes the MD5 digest of a stream of bytes on a thread of its own, so that hashing a
// package overlaps the writes that store it instead of adding to their time.
class DigestThread
{
public:
    // The most a buffer from freeBuffer holds.
    static constexpr qint64 bufferSize = 64 * 1024;

    DigestThread();
    ~DigestThread();
    DigestThread(const DigestThread &) = delete;
    DigestThread &operator=(const DigestThread &) = delete;

    // A buffer to fill with the next bytes of the stream. Waits while every buffer is still
    // being hashed; asked again before add, it gives the same buffer.
    char *freeBuffer();
    // Hashes the first length bytes of the buffer freeBuffer gave last.
    void add(qint64 length);
    // The digest of every byte added, in lower-case hexadecimal, once all are hashed.
    QByteArray result();
    // Forgets every byte added, for a stream that starts again.
    void reset();

private:
    static constexpr int slotCount = 8;

    void startHash();
    void hashQueued();
    void waitUntilHashed(std::unique_lock<std::mutex> &lock);

    // The slots, one after another, so that a worker that never transfers touches none.
    std::unique_ptr<char[]> m_buffers;
    qint64 m_lengths[slotCount] = {};
    // OpenSSL's MD5, which Qt's network layer loads anyway, is 5 to 10 % faster than
    // QCryptographicHash's, and the hash bounds how fast a package arrives. Only the hashing
    // thread touches it while slots are queued; only the owner otherwise.
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st *)> m_hash;
    bool m_hashStarted = false;
    std::mutex m_mutex;
    std::condition_variable m_queuedChanged;
    int m_nextFree = 0;
    int m_nextQueued = 0;
    int m_queued = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
