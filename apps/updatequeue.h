#pragma once

#include "updateitem.h"
#include "updatejournal.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <array>
#include <functional>
#include <memory>

class VersionStore;
class ZorvaDownloadThread;

// Runs the updates through the download workers: starts each item once a worker and its
// folder are free, installs or undoes it when its download ends, and reports how it ended.
// Main thread only.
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

    UpdateQueue(VersionStore &store, Report finished, Report failed);
    ~UpdateQueue() override;

    // Items beyond the free workers wait and start, in order, as workers free up. Every item
    // ends with one finish report (or error 2).
    void updateApps(const QVector<UpdateItem> &items);
    // Stops the workers and puts back the previous installations of the updates they ran,
    // keeping the packages they had begun so that the same updates requested again resume.
    void stop();
    // Partial packages an earlier run left, to resume when their updates are requested again.
    void keepPartialDownloads(const QVector<PartialDownload> &partials);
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
    void endUpdate(const UpdateTask &task, bool keep);

    VersionStore &m_store; // owned by the version manager, which owns this too
    Report m_finished;
    Report m_failed;
    Workers m_workers;
    // Items that found no free worker, or whose folder another update still uses.
    QVector<UpdateItem> m_waitingItems;
    // The updates that have started and not yet ended, and the partial packages of cut-off ones.
    UpdateJournal m_journal;
};
