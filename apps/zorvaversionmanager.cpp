#include "zorvaversionmanager.h"

#include "appidentity.h"
#include "applicationfolder.h"
#include "zorvadownloadthread.h"

#include <QDebug>
#include <QTimer>

// Every report reaches the hub straight from where it is made, under the names the hub
// connects to: outcomes from the queue, progress from the workers.
ZorvaVersionManager::ZorvaVersionManager()
    : m_updates(
          m_store, m_jobs,
          [this](const QString &appName, const QString &updateUUID, int resultCode) {
              emit ZorvaVersionManagerUpdateFinish(appName, updateUUID, resultCode);
          },
          [this](const QString &appName, const QString &updateUUID, int error) {
              emit ZorvaVersionManagerUpdateError(appName, updateUUID, error);
          }),
      m_duplicates(m_store, m_jobs), m_uninstaller(m_store, m_jobs, m_updates)
{
    for (const std::unique_ptr<ZorvaDownloadThread> &worker : m_updates.workers()) {
        connect(worker.get(), &ZorvaDownloadThread::ZorvaDownloadThreadPercent, this,
                &ZorvaVersionManager::ZorvaVersionManagerUpdatePercent);
    }
    // Folders are put right before the store is loaded, so that the executables are looked
    // for where they now are.
    m_recovery = recoverInterruptedUpdates();
    const QVector<InstallPathSearch::Lookup> lookups = m_store.load();
    if (lookups.isEmpty()) {
        finishLoading();
        return;
    }
    m_search = std::make_unique<InstallPathSearch>(applicationFolder(), lookups);
    connect(m_search.get(), &InstallPathSearch::finished, this, &ZorvaVersionManager::finishLoading,
            Qt::QueuedConnection);
    // Once the event loop runs: the channel opens first, before the disk is busy with this.
    QTimer::singleShot(0, m_search.get(), &InstallPathSearch::start);
}

ZorvaVersionManager::~ZorvaVersionManager()
{
    qDebug() << "delete version manager";
    m_updates.stop();
    finishLoading();
    m_store.save();
}

bool ZorvaVersionManager::isStoreReady() const
{
    return m_storeReady;
}

void ZorvaVersionManager::finishLoading()
{
    if (m_storeReady) {
        return;
    }
    if (m_search) {
        m_store.applyLookups(m_search->results());
        m_search.reset();
    }
    for (const UpdateTask &task : qAsConst(m_recovery.completed)) {
        m_store.recordInstalled(task.appName, task.installFolder, task.appVersion);
    }
    // Kept until now, so that a crash during the recovery repeats it; what could not be put
    // right stays for the next start, and what can be resumed stays until it is.
    m_updates.keepLeftOver(m_recovery.unfinished, m_recovery.partials);
    m_recovery = RecoveredUpdates();
    m_storeReady = true;
    QMetaObject::invokeMethod(this, &ZorvaVersionManager::storeReady, Qt::QueuedConnection);
}

void ZorvaVersionManager::updateApps(const QVector<UpdateItem> &items)
{
    finishLoading();
    m_updates.updateApps(items);
}

bool ZorvaVersionManager::writeUsernameConfig(const QString &folder, const QString &id)
{
    return ::writeUsernameConfig(folder, id);
}

void ZorvaVersionManager::duplicateApp(const QString &name, const Done &done)
{
    finishLoading();
    m_duplicates.duplicateApp(name, done);
}

void ZorvaVersionManager::removeDuplicate(const QString &name, const Done &done)
{
    finishLoading();
    m_duplicates.removeDuplicate(name, done);
}

void ZorvaVersionManager::uninstallApp(const QString &appName, const Done &done)
{
    finishLoading();
    m_uninstaller.uninstallApp(appName, done);
}

QString ZorvaVersionManager::installPath(const QString &appName)
{
    finishLoading();
    return m_store.installPath(appName);
}

QString ZorvaVersionManager::findInstallPath(const QString &startFolder,
                                             const QString &appName) const
{
    return VersionStore::findInstallPath(startFolder, appName);
}

QString ZorvaVersionManager::versionListReply(int kind, const QString &uuid)
{
    finishLoading();
    return m_store.versionListReply(kind, uuid);
}

void ZorvaVersionManager::recordInstalled(const QString &appName, const QString &packagePath,
                                          const QString &installFolder, const QString &updateUUID,
                                          const QString &appFileMD5, const QString &appVersion)
{
    Q_UNUSED(packagePath)
    Q_UNUSED(updateUUID)
    Q_UNUSED(appFileMD5)
    finishLoading();
    m_store.recordInstalled(appName, installFolder, appVersion);
}

const QVector<LocalVersionEntry> &ZorvaVersionManager::versionList()
{
    finishLoading();
    return m_store.entries();
}
