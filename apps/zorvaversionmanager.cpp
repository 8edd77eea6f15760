#include "zorvaversionmanager.h"

#include "applicationfolder.h"
#include "zorvadownloadthread.h"

#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>

namespace {

const QString selfUpdateName = QStringLiteral("HalvynUpdate");
const QString duplicateMarker = QStringLiteral("_Duplicate");
const QString duplicatedAppName = QStringLiteral("GryphixArenox");

QString versionFilePath()
{
    return applicationFolder() + QStringLiteral("/LocalVersion.json");
}

QByteArray versionFileText(const QVector<LocalVersionEntry> &list)
{
    QJsonArray entries;
    for (const LocalVersionEntry &entry : list) {
        entries.append(QJsonObject{{QStringLiteral("appName"), entry.appName},
                                   {QStringLiteral("appVersion"), entry.appVersion},
                                   {QStringLiteral("appInstallPath"), entry.appInstallPath}});
    }
    const QJsonObject root{{QStringLiteral("versionList"), entries}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Names are compared without regard to case, as on the file systems the apps ship for;
// wildcard filters are not used so that names with brackets match only themselves.
QString folderHolding(const QString &folder, const QString &fileName)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().compare(fileName, Qt::CaseInsensitive) == 0) {
            return it.fileInfo().absolutePath();
        }
    }
    return QString();
}

} // namespace

ZorvaVersionManager::ZorvaVersionManager()
{
    for (std::unique_ptr<ZorvaDownloadThread> &thread : m_downloadThreads) {
        thread = std::make_unique<ZorvaDownloadThread>();
        connect(thread.get(), &ZorvaDownloadThread::ZorvaDownloadThreadPercent, this,
                &ZorvaVersionManager::OnUpdatePercent);
        connect(thread.get(), &ZorvaDownloadThread::ZorvaDownloadThreadFinish, this,
                &ZorvaVersionManager::OnUpdateFinish);
        connect(thread.get(), &ZorvaDownloadThread::ZorvaDownloadThreadError, this,
                &ZorvaVersionManager::OnUpdateError);
    }
    InitLocalVersion();
}

ZorvaVersionManager::~ZorvaVersionManager()
{
    qDebug() << "delete version manager";
    for (std::unique_ptr<ZorvaDownloadThread> &thread : m_downloadThreads) {
        thread.reset();
    }
    SaveLocalVersion();
}

QString ZorvaVersionManager::installPath(const QString &appName) const
{
    if (appName == selfUpdateName) {
        return QString();
    }
    for (const LocalVersionEntry &entry : m_versionList) {
        if (entry.appName == appName) {
            return entry.appInstallPath;
        }
    }
    return QString();
}

QString ZorvaVersionManager::findInstallPath(const QString &startFolder,
                                             const QString &appName) const
{
    if (appName.isEmpty()) {
        return QString();
    }
    QString executableBaseName = appName;
    if (!startFolder.isEmpty() && appName.contains(duplicateMarker)) {
        // A side-by-side copy runs the executable of the app it was copied from.
        const QStringList parts = appName.split(QLatin1Char('_'));
        if (parts.size() != 2 || parts.first() != duplicatedAppName) {
            return QString();
        }
        executableBaseName = duplicatedAppName;
    }
    const QString folder = startFolder.isEmpty() ? applicationFolder() : startFolder;
    const QString found = folderHolding(folder, executableBaseName + QStringLiteral(".exe"));
    qDebug() << "app install path: " << found;
    return found;
}

QString ZorvaVersionManager::versionListReply(int kind, const QString &uuid) const
{
    QJsonArray entries;
    for (const LocalVersionEntry &entry : m_versionList) {
        const QString shownVersion = entry.status != 0 ? entry.appVersion : QString();
        entries.append(QJsonObject{{QStringLiteral("appName"), entry.appName},
                                   {QStringLiteral("status"), entry.status},
                                   {QStringLiteral("appVersion"), shownVersion}});
    }
    const QJsonObject reply{{QStringLiteral("classKey"), kind},
                            {QStringLiteral("UUID"), uuid},
                            {QStringLiteral("versionList"), entries}};
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Indented));
}

void ZorvaVersionManager::recordInstalled(const QString &appName, const QString &packagePath,
                                          const QString &installFolder, const QString &updateUUID,
                                          const QString &appFileMD5, const QString &appVersion)
{
    Q_UNUSED(packagePath)
    Q_UNUSED(updateUUID)
    Q_UNUSED(appFileMD5)
    auto entry = std::find_if(m_versionList.begin(), m_versionList.end(),
                              [&](const LocalVersionEntry &e) { return e.appName == appName; });
    if (entry != m_versionList.end()) {
        // The status stays as loaded: the executable is looked for again at the next start.
        entry->appVersion = appVersion;
        entry->appInstallPath = installFolder;
    } else {
        m_versionList.append(LocalVersionEntry{appVersion, installFolder, appName, 1});
    }
    SaveLocalVersion();
}

void ZorvaVersionManager::OnUpdatePercent(QString downloadUUID, qint64 received, qint64 total)
{
    emit ZorvaVersionManagerUpdatePercent(findTask(downloadUUID).appName, downloadUUID, received,
                                          total);
}

void ZorvaVersionManager::OnUpdateFinish(QString downloadUUID, int resultCode)
{
    emit ZorvaVersionManagerUpdateFinish(findTask(downloadUUID).appName, downloadUUID, resultCode);
}

void ZorvaVersionManager::OnUpdateError(QString downloadUUID, int error)
{
    emit ZorvaVersionManagerUpdateError(findTask(downloadUUID).appName, downloadUUID, error);
}

void ZorvaVersionManager::InitLocalVersion()
{
    qDebug() << "InitLocalVersion";
    QFile file(versionFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "could't open version file" << file.fileName() << file.errorString();
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qDebug() << "read json error." << parseError.errorString();
        return;
    }
    const QJsonArray entries = document.object().value(QStringLiteral("versionList")).toArray();
    for (const QJsonValue &value : entries) {
        const QJsonObject object = value.toObject();
        m_versionList.append(loadEntry(object.value(QStringLiteral("appName")).toString(),
                                       object.value(QStringLiteral("appVersion")).toString(),
                                       object.value(QStringLiteral("appInstallPath")).toString()));
    }
}

void ZorvaVersionManager::SaveLocalVersion()
{
    qDebug() << "SaveLocalVersion";
    // An empty list is never written, so a store that failed to load is not wiped.
    if (m_versionList.isEmpty()) {
        return;
    }
    QSaveFile file(versionFilePath());
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "could't open projects json" << file.fileName() << file.errorString();
        return;
    }
    const QByteArray text = versionFileText(m_versionList);
    // commit() alone does not notice a short write (a full disk) and would put a truncated
    // file in place; returning without commit discards the new file.
    if (file.write(text) != text.size() || !file.flush() || !file.commit()) {
        qDebug() << "could't write projects json" << file.fileName() << file.errorString();
    }
}

LocalVersionEntry ZorvaVersionManager::loadEntry(const QString &appName, const QString &appVersion,
                                                 const QString &appInstallPath) const
{
    LocalVersionEntry entry{appVersion, appInstallPath, appName, 1};
    // Halvyn's own update package has no executable of its own to look for.
    if (appName.contains(selfUpdateName)) {
        return entry;
    }
    const QString found = findInstallPath(appInstallPath, appName);
    if (found.isEmpty()) {
        entry.status = 0;
    } else {
        entry.appInstallPath = found;
    }
    return entry;
}

UpdateTask ZorvaVersionManager::findTask(const QString &updateUUID) const
{
    for (const UpdateTask &task : m_updateTasks) {
        if (task.updateUUID == updateUUID) {
            return task;
        }
    }
    return UpdateTask();
}
