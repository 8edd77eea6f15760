#pragma once

#include "localversionentry.h"
#include "updatetask.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <array>
#include <memory>

class ZorvaDownloadThread;

// Knows which apps are installed, in which version and folder, and keeps that list in
// "LocalVersion.json" in the application folder. Owns the download workers that fetch
// app packages. Main thread only.
class ZorvaVersionManager : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ZorvaVersionManager)

public:
    static constexpr int downloadThreadCount = 10;

    // Loads the store file; a missing or broken file gives an empty list.
    ZorvaVersionManager();
    // Stops the download workers, then saves the list.
    ~ZorvaVersionManager() override;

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
    void SaveLocalVersion();
    LocalVersionEntry loadEntry(const QString &appName, const QString &appVersion,
                                const QString &appInstallPath) const;
    // The first task started for updateUUID; all fields empty when there is none.
    UpdateTask findTask(const QString &updateUUID) const;

    QVector<LocalVersionEntry> m_versionList;
    std::array<std::unique_ptr<ZorvaDownloadThread>, downloadThreadCount> m_downloadThreads;
    // Every download started, in start order; kept while the manager lives.
    QVector<UpdateTask> m_updateTasks;
};
