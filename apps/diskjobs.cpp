#include "diskjobs.h"

namespace {
// Enough that a removal need not wait for two long unpackings to end.
constexpr int jobThreadCount = 4;
} // namespace

DiskJobs::DiskJobs()
{
    m_pool.setMaxThreadCount(jobThreadCount);
}

DiskJobs::~DiskJobs()
{
    waitForDone();
}

void DiskJobs::run(std::function<int()> work, std::function<void(int)> done)
{
    m_pool.start([this, work = std::move(work), done = std::move(done)] {
        const int result = work();
        QMetaObject::invokeMethod(
            this, [done, result] { done(result); }, Qt::QueuedConnection);
    });
}

void DiskJobs::waitForDone()
{
    m_pool.waitForDone();
}
