#pragma once

#include "updateitem.h"
#include "updatejournal.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>
#include <array>
#include <functional>
#include <memory>

class DiskJobs;
class VersionStore;
class ZorvaDownloadThread;

// Runs the updates through the download workers: starts each item once a worker and its
// folder are free, installs or undoes it when its download ends, and reports how it ended.
// Main thread only; the unpacking and the clean-ups run as disk jobs.
class UpdateQueue : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateQueue)

public:
    static constexpr int downloadThreadCount = 10;
    using Workers = std::array<std::unique_ptr<ZorvaDownloadThread>, downloadThreadCount>;
    // Receives how an item ended (finish: a result code; error: an error number), straight
    // from where it is decided, so that it reaches the hub without another stop.
    using Report = std::function<void(const QString &appName, const QString &updateUUID, int code)>;

    UpdateQueue(VersionStore &store, DiskJobs &jobs, Report finished, Report failed);
    ~UpdateQueue() override;

    // Items beyond the free workers wait and start, in order, as workers free up. Every item
    // ends with one finish report (or error 2).
    void updateApps(const QVector<UpdateItem> &items);
    // Stops the workers, waits for the disk jobs and puts back the previous installations of
    // the updates that had not ended, keeping the packages they had begun so that the same
    // updates requested again resume.
    void stop();
    // What an earlier run left: the updates whose recovery failed, kept for the next start,
    // and the partial packages to resume when their updates are requested again.
    void keepLeftOver(const QVector<UpdateTask> &unfinished,
                      const QVector<PartialDownload> &partials);
    // Deletes and forgets the package a cut-off update of an app that is now uninstalled left,
    // so that it holds no disk space for an app that is gone.
    void dropPartialPackage(const QString &appName, const QString &installFolder);
    // Whether an update of appName, or of another name into its folder, waits, runs or awaits
    // recovery.
    bool isUpdating(const QString &appName) const;
    // Their progress reports already carry the app name; they need no stop in this queue.
    const Workers &workers() const { return m_workers; }

private slots:
    void OnUpdateFinish(QString appName, QString updateUUID, int resultCode, QString digest);
    void OnUpdateError(QString appName, QString updateUUID, int error);
    void OnResumable(QString appName, QString updateUUID, QString validator);

private:
    enum class Outcome
    {
        Finished,
        Failed,
    };
    // Every report of how an item ended, or of error 3 on the way, leaves through here.
    void report(Outcome outcome, const QString &appName, const QString &updateUUID, int code);
    bool isRefused(const UpdateItem &item) const;
    QString installFolderFor(const QString &appName) const;
    ZorvaDownloadThread *idleWorker() const;
    void startWaitingItems();
    void startUpdate(const UpdateItem &item, const QString &installFolder,
                     ZorvaDownloadThread &worker);
    void onPackageInstalled(const UpdateTask &task, int result);
    // Keeps the new version or puts the previous one back, then calls then and starts what
    // waited for the folder.
    void endUpdate(const UpdateTask &task, bool keep, const std::function<void()> &then);

    VersionStore &m_store; // owned by the version manager, which owns this too
    DiskJobs &m_jobs;      // the same
    Report m_finished;
    Report m_failed;
    Workers m_workers;
    // Items that found no free worker, or whose folder another update still uses.
    QVector<UpdateItem> m_waitingItems;
    // The updates that have started and not yet ended, and the partial packages of cut-off ones.
    UpdateJournal m_journal;
    // Install folders whose clean-up job has started: at a stop it is complete, not undone.
    QSet<QString> m_endingFolders;
};
