#include "updatequeue.h"

#include "appnamerules.h"
#include "installsteps.h"
#include "updateinstall.h"
#include "updateresult.h"
#include "versionstore.h"
#include "zorvadownloadthread.h"
#include "zorvanetworkserver.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

UpdateQueue::UpdateQueue(VersionStore &store, Report finished, Report failed)
    : m_store(store), m_finished(std::move(finished)), m_failed(std::move(failed))
{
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
        if (isRefused(item)) {
            report(Outcome::Finished, item.appName, item.updateUUID, UpdateResult::NotInstalled);
            continue;
        }
        m_waitingItems.append(item);
    }
    startWaitingItems();
}

void UpdateQueue::stop()
{
    for (std::unique_ptr<ZorvaDownloadThread> &worker : m_workers) {
        worker.reset();
    }
    // The transfers are cut off; what they left is no installation.
    const QVector<UpdateTask> cutOff = m_journal.inFlight();
    for (const UpdateTask &task : cutOff) {
        qDebug() << "update cut off " << task.appName;
        PartialDownload kept;
        if (!task.installed && setAsidePartialPackage(task, &kept)) {
            m_journal.keepPartial(kept);
        }
        endUpdate(task, false);
    }
}

void UpdateQueue::keepPartialDownloads(const QVector<PartialDownload> &partials)
{
    m_journal.keepPartials(partials);
}

void UpdateQueue::OnUpdateFinish(QString appName, QString updateUUID, int resultCode,
                                 QString digest)
{
    qDebug() << "OnUpdateFinish" << updateUUID;
    const UpdateTask *running = m_journal.find(appName, updateUUID);
    int result = UpdateResult::NotInstalled;
    if (!running) {
        qDebug() << "no update for " << updateUUID;
        result = failedDownloadResult(resultCode);
    } else {
        UpdateTask task = *running;
        task.downloadedDigest = digest;
        result = installDownloadedPackage(task, resultCode);
        // Once marked, a crash finishes the update at the next start instead of undoing it.
        if (result == UpdateResult::Installed && !m_journal.markInstalled(task.installFolder)) {
            result = UpdateResult::NotInstalled;
        }
        endUpdate(task, result == UpdateResult::Installed);
    }
    qDebug() << "update sucessful";
    report(Outcome::Finished, appName, updateUUID, result);
    startWaitingItems();
}

void UpdateQueue::OnUpdateError(QString appName, QString updateUUID, int error)
{
    if (error != ZorvaNetworkServer::OutputFileError) {
        // No length from the server: the transfer goes on and finishes later.
        report(Outcome::Failed, appName, updateUUID, error);
        return;
    }
    // Nothing was fetched and the worker is free again.
    if (const UpdateTask *running = m_journal.find(appName, updateUUID)) {
        endUpdate(UpdateTask(*running), false);
    }
    report(Outcome::Failed, appName, updateUUID, error);
    startWaitingItems();
}

void UpdateQueue::OnResumable(QString appName, QString updateUUID, QString validator)
{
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
    if (!isPlainAppName(item.appName)) {
        qDebug() << "refused app name " << item.appName << item.updateUUID;
        return true;
    }
    const QString folder = installFolderFor(item.appName);
    if (!isAllowedInstallFolder(folder, !m_store.installPath(item.appName).isEmpty())) {
        qDebug() << "refused install folder " << folder << item.updateUUID;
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
        if (!worker->isBusy()) {
            return worker.get();
        }
    }
    return nullptr;
}

void UpdateQueue::startWaitingItems()
{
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
        startUpdate(m_waitingItems.takeAt(i), installFolder, *worker);
    }
}

void UpdateQueue::startUpdate(const UpdateItem &item, const QString &installFolder,
                              ZorvaDownloadThread &worker)
{
    const QString fileName = packageFileName(item.appName);
    const bool hasPrevious = QFileInfo(installFolder).isDir();
    UpdateTask task;
    task.appName = item.appName;
    task.appVersion = item.appVersion;
    task.installFolder = installFolder;
    task.movedAsideFolder =
        hasPrevious ? freeMovedAsidePath(installFolder, baseNameOf(item.appName)) : QString();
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
        m_journal.remove(installFolder);
        report(Outcome::Finished, item.appName, item.updateUUID, UpdateResult::NotInstalled);
        return;
    }
    if (!QDir().mkpath(installFolder)) {
        qDebug() << "could't create folder " << installFolder;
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
    const bool hadPartial = m_journal.takePartial(item.appName, installFolder, &partial);
    const QString validator = takeUpPartialPackage(hadPartial ? &partial : nullptr, task);
    if (hadPartial || !validator.isEmpty()) {
        m_journal.setValidator(installFolder, validator);
    }
    worker.startDownload(ZorvaNetworkServerRequestData{item.appName, task.packagePath, item.appURL,
                                                       item.updateUUID, validator});
}

void UpdateQueue::endUpdate(const UpdateTask &task, bool keep)
{
    if (keep) {
        keepNewVersion(task, m_store);
    } else {
        putPreviousVersionBack(task);
    }
    m_journal.remove(task.installFolder);
}
