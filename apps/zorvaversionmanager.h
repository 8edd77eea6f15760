#pragma once

#include "appuninstaller.h"
#include "diskjobs.h"
#include "duplicateinstallations.h"
#include "installpathsearch.h"
#include "interruptedupdates.h"
#include "localversionentry.h"
#include "updateitem.h"
#include "updatequeue.h"
#include "versionstore.h"

#include <QObject>
#include <QString>
#include <QVector>

// The apps Halvyn installs, as the rest of the system sees them: which are installed, in
// which version and folder, their updates and the copies of the Arenox app. Each of those
// jobs has a class of its own; this one holds them together and keeps their order at start
// and at shutdown. Main thread only; the long disk work runs as disk jobs, whose results come
// back to the main thread.
//
// The stored apps' executables are looked for on a worker thread, so that the channel can
// open before the disk has answered. Until then isStoreReady() is false; every call below
// that reads or changes the list waits for the search first, and storeReady() is emitted
// once it is over, for callers that would rather not wait.
class ZorvaVersionManager : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ZorvaVersionManager)

public:
    static constexpr int downloadThreadCount = UpdateQueue::downloadThreadCount;
    // Gets whether a copy, a removal or an uninstall succeeded; called later, on the main
    // thread, or at once for a request that needs no disk work.
    using Done = std::function<void(bool)>;

    // Finishes or undoes the updates that an earlier run left cut off, then loads the store
    // file; a missing or broken file gives an empty list. The updates finished in the
    // recovery are recorded once the search is over.
    ZorvaVersionManager();
    // Stops the download workers, puts back the previous installations of updates still
    // running, then saves the list.
    ~ZorvaVersionManager() override;

    bool isStoreReady() const;

    // Starts an install or update per item; items beyond the free workers wait and start, in
    // order, as workers free up. Every item ends with one finish report (or error 2).
    void updateApps(const QVector<UpdateItem> &items);
    // Replaces the content of the first "username-config" file under folder with id.
    static bool writeUsernameConfig(const QString &folder, const QString &id);
    // Copies the Arenox app to a sibling folder named after the copy's suffix, gives the copy
    // an identity of its own and lists it; refused when the copy is listed or its folder
    // exists. The store file is not written.
    void duplicateApp(const QString &name, const Done &done);
    // Removes a listed copy's folder, only one strictly inside the application folder, and
    // its entry. The store file is not written.
    void removeDuplicate(const QString &name, const Done &done);
    // Removes the app's folder (only one strictly inside the application folder; for Arenox
    // also its first two copies), drops what was removed from the list and saves it. Refused
    // while an update of the app is under way.
    void uninstallApp(const QString &appName, const Done &done);

    // The stored folder of the first entry named appName; empty for "HalvynUpdate" and for
    // unknown apps. The disk is not consulted.
    QString installPath(const QString &appName);
    // The folder under startFolder (the application folder when empty) that holds the
    // app's executable, at any depth; empty when there is none.
    QString findInstallPath(const QString &startFolder, const QString &appName) const;
    // The version-list reply to the front end, as indented JSON text.
    QString versionListReply(int kind, const QString &uuid);
    // Sets version and folder of the first entry named appName (appending a new installed
    // entry when there is none) and saves the list. The package path, updateUUID and digest
    // are not used.
    void recordInstalled(const QString &appName, const QString &packagePath,
                         const QString &installFolder, const QString &updateUUID,
                         const QString &appFileMD5, const QString &appVersion);

    const QVector<LocalVersionEntry> &versionList();

signals:
    // Queued: never emitted from inside one of the calls above.
    void storeReady();
    void ZorvaVersionManagerUpdatePercent(QString appName, QString updateUUID, qint64 received,
                                          qint64 total);
    void ZorvaVersionManagerUpdateFinish(QString appName, QString updateUUID, int resultCode);
    void ZorvaVersionManagerUpdateError(QString appName, QString updateUUID, int error);

private:
    // Takes what the search found and records the recovered updates; does nothing once done.
    void finishLoading();

    VersionStore m_store;
    // Outlives the parts below, which hand it their jobs.
    DiskJobs m_jobs;
    // Present while the search runs or its results wait to be taken.
    std::unique_ptr<InstallPathSearch> m_search;
    // What the recovery at start-up left to record and keep, until the search is over.
    RecoveredUpdates m_recovery;
    bool m_storeReady = false;
    UpdateQueue m_updates;
    DuplicateInstallations m_duplicates;
    AppUninstaller m_uninstaller;
};
