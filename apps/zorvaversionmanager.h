#pragma once

#include "localversionentry.h"
#include "updateitem.h"
#include "updatejournal.h"
#include "updatetask.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <array>
#include <memory>
#include <optional>

class ZorvaDownloadThread;

// Knows which apps are installed, in which version and folder, and keeps that list in
// "LocalVersion.json" in the application folder. Installs and updates apps from their
// packages through its download workers, and makes the side-by-side copies of the Arenox
// app. Main thread only.
class ZorvaVersionManager : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ZorvaVersionManager)

public:
    static constexpr int downloadThreadCount = 10;

    // Result codes of ZorvaVersionManagerUpdateFinish besides the download's own failures.
    enum UpdateResult
    {
        NotInstalled = 0, // refused, no digest to check, or the executable is missing
        Installed = 1,
        CheckFailed = 3, // digest, unpacking or identity file
    };

    // Finishes or undoes the updates that an earlier run left cut off, then loads the store
    // file; a missing or broken file gives an empty list.
    ZorvaVersionManager();
    // Stops the download workers, puts back the previous installations of updates still
    // running, then saves the list.
    ~ZorvaVersionManager() override;

    // Starts an install or update per item; items beyond the free workers wait and start, in
    // order, as workers free up. Every item ends with one finish report (or error 2).
    void updateApps(const QVector<UpdateItem> &items);
    // Replaces the content of the first "username-config" file under folder with id.
    static bool writeUsernameConfig(const QString &folder, const QString &id);
    // Copies the Arenox app to a sibling folder named after the copy's suffix, gives the copy
    // an identity of its own and lists it. The store file is not written.
    bool duplicateApp(const QString &name);
    // Removes a listed copy's folder and entry. The store file is not written.
    bool removeDuplicate(const QString &name);

    // The stored folder of the first entry named appName; empty for "HalvynUpdate" and for
    // unknown apps. The disk is not consulted.
    QString installPath(const QString &appName) const;
    // The folder under startFolder (the application folder when empty) that holds the
    // app's executable, at any depth; empty when there is none.
    QString findInstallPath(const QString &startFolder, const QString &appName) const;
    // The version-list reply to the front end, as indented JSON text.
    QString versionListReply(int kind, const QString &uuid) const;
    // Sets version and folder of the first entry named appName (appending a new installed
    // entry when there is none) and saves the list.
    void recordInstalled(const QString &appName, const QString &packagePath,
                         const QString &installFolder, const QString &updateUUID,
                         const QString &appFileMD5, const QString &appVersion);

    const QVector<LocalVersionEntry> &versionList() const { return m_versionList; }

signals:
    void ZorvaVersionManagerUpdatePercent(QString appName, QString updateUUID, qint64 received,
                                          qint64 total);
    void ZorvaVersionManagerUpdateFinish(QString appName, QString updateUUID, int resultCode);
    void ZorvaVersionManagerUpdateError(QString appName, QString updateUUID, int error);

private slots:
    void OnUpdatePercent(QString downloadUUID, qint64 received, qint64 total);
    void OnUpdateFinish(QString downloadUUID, int resultCode);
    void OnUpdateError(QString downloadUUID, int error);

private:
    void InitLocalVersion();
    // Gives the cut-off updates that were complete on disk; their versions are recorded once
    // the store is loaded.
    QVector<UpdateJournal::Entry> recoverInterruptedUpdates() const;
    void SaveLocalVersion();
    LocalVersionEntry loadEntry(const QString &appName, const QString &appVersion,
                                const QString &appInstallPath) const;
    // The first task started for updateUUID; all fields empty when there is none.
    UpdateTask findTask(const QString &updateUUID) const;
    // Removes and gives the first task started for updateUUID.
    std::optional<UpdateTask> takeTask(const QString &updateUUID);

    QString installFolderFor(const QString &appName) const;
    bool isRefused(const UpdateItem &item) const;
    bool isFolderInUse(const QString &folder) const;
    ZorvaDownloadThread *idleWorker() const;
    void startWaitingItems();
    void startUpdate(const UpdateItem &item, const QString &installFolder,
                     ZorvaDownloadThread &worker);
    int installResult(const UpdateTask &task, int downloadResult);
    void completeInstall(const UpdateTask &task);
    void undoInstall(const UpdateTask &task);

    QVector<LocalVersionEntry> m_versionList;
    std::array<std::unique_ptr<ZorvaDownloadThread>, downloadThreadCount> m_downloadThreads;
    // Downloads in flight, in start order; a task leaves when its update has ended.
    QVector<UpdateTask> m_updateTasks;
    // Items that found no free worker, or whose folder another update still uses.
    QVector<UpdateItem> m_waitingItems;
    // The same updates as m_updateTasks, on disk, for the next start after a crash.
    UpdateJournal m_journal;
};
