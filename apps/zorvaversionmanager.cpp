#include "zorvaversionmanager.h"

#include "appidentity.h"
#include "interruptedupdates.h"
#include "updatejournal.h"
#include "zorvadownloadthread.h"

#include <QDebug>

// Every report reaches the hub straight from where it is made, under the names the hub
// connects to: outcomes from the queue, progress from the workers.
ZorvaVersionManager::ZorvaVersionManager()
    : m_updates(
          m_store,
          [this](const QString &appName, const QString &updateUUID, int resultCode) {
              emit ZorvaVersionManagerUpdateFinish(appName, updateUUID, resultCode);
          },
          [this](const QString &appName, const QString &updateUUID, int error) {
              emit ZorvaVersionManagerUpdateError(appName, updateUUID, error);
          }),
      m_duplicates(m_store)
{
    for (const std::unique_ptr<ZorvaDownloadThread> &worker : m_updates.workers()) {
        connect(worker.get(), &ZorvaDownloadThread::ZorvaDownloadThreadPercent, this,
                &ZorvaVersionManager::ZorvaVersionManagerUpdatePercent);
    }
    // Folders are put right before the store is loaded, so that the executables are looked
    // for where they now are.
    QVector<PartialDownload> partials = UpdateJournal::leftOverPartials();
    const QVector<UpdateTask> completed = recoverInterruptedUpdates(&partials);
    m_store.load();
    for (const UpdateTask &task : completed) {
        m_store.recordInstalled(task.appName, task.installFolder, task.appVersion);
    }
    // Kept until now, so that a crash during the recovery repeats it; what is left to resume
    // replaces it.
    if (partials.isEmpty()) {
        UpdateJournal::discardLeftOver();
    } else {
        m_updates.keepPartialDownloads(partials);
    }
}

ZorvaVersionManager::~ZorvaVersionManager()
{
    qDebug() << "delete version manager";
    m_updates.stop();
    m_store.save();
}

void ZorvaVersionManager::updateApps(const QVector<UpdateItem> &items)
{
    m_updates.updateApps(items);
}

bool ZorvaVersionManager::writeUsernameConfig(const QString &folder, const QString &id)
{
    return ::writeUsernameConfig(folder, id);
}

bool ZorvaVersionManager::duplicateApp(const QString &name)
{
    return m_duplicates.duplicateApp(name);
}

bool ZorvaVersionManager::removeDuplicate(const QString &name)
{
    return m_duplicates.removeDuplicate(name);
}

QString ZorvaVersionManager::installPath(const QString &appName) const
{
    return m_store.installPath(appName);
}

QString ZorvaVersionManager::findInstallPath(const QString &startFolder,
                                             const QString &appName) const
{
    return VersionStore::findInstallPath(startFolder, appName);
}

QString ZorvaVersionManager::versionListReply(int kind, const QString &uuid) const
{
    return m_store.versionListReply(kind, uuid);
}

void ZorvaVersionManager::recordInstalled(const QString &appName, const QString &packagePath,
                                          const QString &installFolder, const QString &updateUUID,
                                          const QString &appFileMD5, const QString &appVersion)
{
    Q_UNUSED(packagePath)
    Q_UNUSED(updateUUID)
    Q_UNUSED(appFileMD5)
    m_store.recordInstalled(appName, installFolder, appVersion);
}
