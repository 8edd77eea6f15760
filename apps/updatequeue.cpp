/*
 * Schedules app updates over its download workers and carries each one through the journal, the
 * disk and the version store. updateApps answers refused items at once and queues the rest;
 * startWaitingItems hands them to idle workers, never two of one install folder at a time, and
 * startUpdate records the task, moves the previous installation aside, prepares the folder and any
 * partial package, then starts the download. A worker's finish leads to installDownloadedPackage
 * on the disk jobs, then to endUpdate, which records a kept version in the store, runs the
 * clean-up job and drops the journal entry once it returns. stop cuts off whatever is still in
 * flight.
 */
#include "updatequeue.h"

#include "appnamerules.h"
#include "diskjobs.h"
#include "installsteps.h"
#include "updateinstall.h"
#include "updateresult.h"
#include "versionstore.h"
#include "zorvadownloadthread.h"
#include "zorvanetworkserver.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

UpdateQueue::UpdateQueue(VersionStore &store, DiskJobs &jobs, Report finished, Report failed)
    : m_store(store), m_jobs(jobs), m_finished(std::move(finished)), m_failed(std::move(failed))
{
    // Each worker reports its finish, its error and any resumable validator back to this queue.
    for (std::unique_ptr<ZorvaDownloadThread> &worker : m_workers) {
        worker = std::make_unique<ZorvaDownloadThread>();
        connect(worker.get(), &ZorvaDownloadThread::ZorvaDownloadThreadFinish, this,
                &UpdateQueue::OnUpdateFinish);
        connect(worker.get(), &ZorvaDownloadThread::ZorvaDownloadThreadError, this,
                &UpdateQueue::OnUpdateError);
        connect(worker.get(), &ZorvaDownloadThread::ZorvaDownloadThreadResumable, this,
                &UpdateQueue::OnResumable);
    }
}

UpdateQueue::~UpdateQueue()
{
    stop();
}

void UpdateQueue::updateApps(const QVector<UpdateItem> &items)
{
    for (const UpdateItem &item : items) {
        // A refused item is answered at once as not installed and never waits.
        if (isRefused(item)) {
            report(Outcome::Finished, item.appName, item.updateUUID, UpdateResult::NotInstalled);
            continue;
        }
        m_waitingItems.append(item);
    }
    // Items that find no idle worker, or whose folder is busy, stay waiting until an update ends.
    startWaitingItems();
}

void UpdateQueue::stop()
{
    // Destroying a worker ends its transfer; no update may start after stop, since idleWorker
    // reads every worker and none is left.
    for (std::unique_ptr<ZorvaDownloadThread> &worker : m_workers) {
        worker.reset();
    }
    // The installs and clean-ups under way end first; their results are no longer handed
    // back.
    m_jobs.waitForDone();
    // A copy, because m_journal.remove below changes the list being walked.
    const QVector<UpdateTask> cutOff = m_journal.inFlight();
    for (const UpdateTask &task : cutOff) {
        // A clean-up that ran is complete; anything else that was cut off is no installation,
        // though the package it had begun is kept to be resumed.
        if (!m_endingFolders.contains(task.installFolder)) {
            qDebug() << "update cut off " << task.appName;
            PartialDownload kept;
            if (!task.installed && setAsidePartialPackage(task, &kept)) {
                // Saved before the task is removed, so the partial outlives it in the file.
                m_journal.keepPartial(kept);
            }
            putPreviousVersionBack(task);
        }
        // Every cut-off task leaves the journal, whether its clean-up ran earlier or was just done
        // here.
        m_journal.remove(task.installFolder);
    }
    m_endingFolders.clear();
}

void UpdateQueue::keepLeftOver(const QVector<UpdateTask> &unfinished,
                               const QVector<PartialDownload> &partials)
{
    m_journal.keepLeftOver(unfinished, partials);
}

bool UpdateQueue::isUpdating(const QString &appName) const
{
    // Busy means the folder is in flight, awaits recovery from an earlier run, or belongs to a
    // waiting item, even one of another name that maps to the same folder.
    const QString folder = installFolderFor(appName);
    const auto isOfApp = [&](const UpdateItem &item) {
        return item.appName == appName || installFolderFor(item.appName) == folder;
    };
    return m_journal.isFolderInUse(folder) || m_journal.awaitsRecovery(folder) ||
           std::any_of(m_waitingItems.cbegin(), m_waitingItems.cend(), isOfApp);
}

void UpdateQueue::OnUpdateFinish(QString appName, QString updateUUID, int resultCode,
                                 QString digest)
{
    qDebug() << "OnUpdateFinish" << updateUUID;
    const UpdateTask *running = m_journal.find(appName, updateUUID);
    // Without a journal entry there is nothing on disk to install or undo: the result is only
    // reported, and the freed worker takes the next item.
    if (!running) {
        qDebug() << "no update for " << updateUUID;
        qDebug() << "update sucessful";
        report(Outcome::Finished, appName, updateUUID, failedDownloadResult(resultCode));
        startWaitingItems();
        return;
    }
    // Copied because the pointer from find does not stay valid across later journal changes.
    UpdateTask task = *running;
    task.downloadedDigest = digest;
    // Checking and unpacking take as long as the package is large.
    m_jobs.run([task, resultCode] { return installDownloadedPackage(task, resultCode); },
               [this, task](int result) { onPackageInstalled(task, result); });
}

void UpdateQueue::onPackageInstalled(const UpdateTask &task, int result)
{
    // Once marked, a crash finishes the update at the next start instead of undoing it.
    if (result == UpdateResult::Installed && !m_journal.markInstalled(task.installFolder)) {
        // A failed write of the mark turns a good install into NotInstalled, and endUpdate then
        // puts the previous version back.
        result = UpdateResult::NotInstalled;
    }
    endUpdate(task, result == UpdateResult::Installed, [this, task, result] {
        qDebug() << "update sucessful";
        report(Outcome::Finished, task.appName, task.updateUUID, result);
    });
}

void UpdateQueue::OnUpdateError(QString appName, QString updateUUID, int error)
{
    if (error != ZorvaNetworkServer::OutputFileError) {
        // No length from the server: the transfer goes on and finishes later.
        report(Outcome::Failed, appName, updateUUID, error);
        return;
    }
    // Nothing was fetched and the worker is free again.
    const UpdateTask *running = m_journal.find(appName, updateUUID);
    if (!running) {
        report(Outcome::Failed, appName, updateUUID, error);
        startWaitingItems();
        return;
    }
    // keep is false, so the previous version is put back before the failure is reported.
    endUpdate(UpdateTask(*running), false, [this, appName, updateUUID, error] {
        report(Outcome::Failed, appName, updateUUID, error);
    });
}

void UpdateQueue::OnResumable(QString appName, QString updateUUID, QString validator)
{
    // An update the journal does not know is ignored.
    if (const UpdateTask *running = m_journal.find(appName, updateUUID)) {
        m_journal.setValidator(running->installFolder, validator);
    }
}

void UpdateQueue::report(Outcome outcome, const QString &appName, const QString &updateUUID,
                         int code)
{
    const Report &receiver = outcome == Outcome::Finished ? m_finished : m_failed;
    receiver(appName, updateUUID, code);
}

bool UpdateQueue::isRefused(const UpdateItem &item) const
{
    // Checks run from the name, to the folder it maps to, to the store's owner of that folder, to
    // recovery.
    if (!isPlainAppName(item.appName)) {
        qDebug() << "refused app name " << item.appName << item.updateUUID;
        return true;
    }
    const QString folder = installFolderFor(item.appName);
    if (!isAllowedInstallFolder(folder)) {
        qDebug() << "refused install folder " << folder << item.updateUUID;
        return true;
    }
    const QString owner = appUsingFolder(m_store.entries(), item.appName, folder);
    // A non-empty owner means the store lists that folder for a different app.
    if (!owner.isEmpty()) {
        qDebug() << "refused install folder of another app " << folder << owner << item.updateUUID;
        return true;
    }
    // What an earlier run left there is put right at the next start, not overwritten now.
    if (m_journal.awaitsRecovery(folder)) {
        qDebug() << "refused install folder awaiting recovery " << folder << item.updateUUID;
        return true;
    }
    return false;
}

QString UpdateQueue::installFolderFor(const QString &appName) const
{
    return ::installFolderFor(appName, m_store.installPath(appName));
}

ZorvaDownloadThread *UpdateQueue::idleWorker() const
{
    for (const std::unique_ptr<ZorvaDownloadThread> &worker : m_workers) {
        // The first idle worker in array order; nullptr when all are busy.
        if (!worker->isBusy()) {
            return worker.get();
        }
    }
    return nullptr;
}

void UpdateQueue::startWaitingItems()
{
    // i advances only past skipped items; a started one is taken out, so the same index then holds
    // the next. Example: with A, B, C waiting and A's folder busy, A stays at 0, B is started from
    // 1, and C moves to 1.
    for (int i = 0; i < m_waitingItems.size();) {
        ZorvaDownloadThread *worker = idleWorker();
        if (!worker) {
            return;
        }
        // Two updates of one folder at once would write the same package and move the same
        // installation aside; the later one waits for the earlier.
        const QString installFolder = installFolderFor(m_waitingItems.at(i).appName);
        if (m_journal.isFolderInUse(installFolder)) {
            ++i;
            continue;
        }
        // startUpdate records the folder in the journal, so a later waiting item of it is skipped;
        // an early failure there frees the folder again and leaves the worker idle.
        startUpdate(m_waitingItems.takeAt(i), installFolder, *worker);
    }
}

void UpdateQueue::startUpdate(const UpdateItem &item, const QString &installFolder,
                              ZorvaDownloadThread &worker)
{
    const QString fileName = packageFileName(item.appName);
    // An existing folder is a previous version to move aside.
    const bool hasPrevious = QFileInfo(installFolder).isDir();
    UpdateTask task;
    task.appName = item.appName;
    task.appVersion = item.appVersion;
    task.installFolder = installFolder;
    task.movedAsideFolder =
        hasPrevious ? freeMovedAsidePath(installFolder, baseNameOf(item.appName)) : QString();
    // The package is downloaded inside the new install folder.
    task.packagePath = installFolder + QLatin1Char('/') + fileName;
    task.updateUUID = item.updateUUID;
    task.appFileMD5 = item.appFileMD5;
    task.url = item.appURL;
    // Recorded before anything moves, so that a crash at any later point can be undone.
    if (!m_journal.add(task)) {
        report(Outcome::Finished, item.appName, item.updateUUID, UpdateResult::NotInstalled);
        return;
    }
    // Moved aside first so that a failed update can put it back.
    if (hasPrevious && !moveFolderAside(installFolder, task.movedAsideFolder)) {
        // Nothing was moved, so only the journal entry goes.
        m_journal.remove(installFolder);
        report(Outcome::Finished, item.appName, item.updateUUID, UpdateResult::NotInstalled);
        return;
    }
    if (!QDir().mkpath(installFolder)) {
        qDebug() << "could't create folder " << installFolder;
        // The previous version is put back while the journal entry still stands, so a crash in
        // between leaves something to recover.
        if (hasPrevious) {
            putFolderBack(task.movedAsideFolder, installFolder);
        }
        m_journal.remove(installFolder);
        report(Outcome::Failed, item.appName, item.updateUUID, ZorvaNetworkServer::OutputFileError);
        return;
    }
    qDebug() << "general folder " << installFolder;
    qDebug() << "zip name: " << fileName;
    PartialDownload partial;
    // Taken from memory only; it is written out with setValidator below.
    const bool hadPartial = m_journal.takePartial(item.appName, installFolder, &partial);
    const QString validator = takeUpPartialPackage(hadPartial ? &partial : nullptr, task);
    // Saves whenever a partial was taken, so the file forgets it even when takeUpPartialPackage
    // refused it and gave an empty validator.
    if (hadPartial || !validator.isEmpty()) {
        m_journal.setValidator(installFolder, validator);
    }
    // A non-empty validator tells the worker to resume the package now at packagePath.
    worker.startDownload(ZorvaNetworkServerRequestData{item.appName, task.packagePath, item.appURL,
                                                       item.updateUUID, validator});
}

void UpdateQueue::dropPartialPackage(const QString &appName, const QString &installFolder)
{
    // The journal forgets the partial before its file is deleted.
    m_journal.forgetPartial(appName, installFolder);
    discardPartialPackage(installFolder, appName);
}

void UpdateQueue::endUpdate(const UpdateTask &task, bool keep, const std::function<void()> &then)
{
    // Recorded before the previous version goes, so that one of the two is always listed.
    if (keep) {
        m_store.recordInstalled(task.appName, task.installFolder, task.appVersion);
    }
    // Marks the folder so that stop, should it come before the job's reply, treats the clean-up as
    // done and neither restores it nor keeps a partial.
    m_endingFolders.insert(task.installFolder);
    m_jobs.run(
        [task, keep] {
            keep ? removePreviousVersion(task) : putPreviousVersionBack(task);
            return 0;
        },
        [this, task, then](int) {
            // Back on the queue's side: the folder is freed, the journal entry removed and the
            // outcome reported before a waiting item of the same folder may start.
            m_endingFolders.remove(task.installFolder);
            m_journal.remove(task.installFolder);
            then();
            startWaitingItems();
        });
}
