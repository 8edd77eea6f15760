#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>

// Runs the long disk work of the apps (unpacking, copying, removing folders) off the main
// thread, so that every client is served meanwhile, and hands each result back to the main
// thread. Owned by the version manager; the jobs' owners live as long as it does.
class DiskJobs : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DiskJobs)

public:
    DiskJobs();
    // Waits for the jobs still running; results not yet handed back are dropped.
    ~DiskJobs() override;

    // work runs on a pool thread; done gets its result later, on the thread this object
    // lives on, never within this call.
    void run(std::function<int()> work, std::function<void(int)> done);
    void waitForDone();

private:
    QThreadPool m_pool;
};
