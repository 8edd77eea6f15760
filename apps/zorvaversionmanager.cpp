#include "zorvaversionmanager.h"

#include "applicationfolder.h"
#include "atomicwrite.h"
#include "directoryutils.h"
#include "installsteps.h"
#include "pathrules.h"
#include "zorvadownloadthread.h"
#include "zorvanetworkserver.h"

#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QStringList>
#include <QUuid>
#include <algorithm>

namespace {

const QString selfUpdateName = QStringLiteral("HalvynUpdate");
const QString duplicateMarker = QStringLiteral("_Duplicate");
const QString duplicatedAppName = QStringLiteral("GryphixArenox");
const QString identityFileName = QStringLiteral("username-config");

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

// The name up to its last ".": "Tool.Beta" installs into the folder "Tool".
QString baseNameOf(const QString &appName)
{
    const int dot = appName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? appName : appName.left(dot);
}

// The name becomes a folder and file name, so it must be one plain name. A name that already
// holds ".zip" would give no package name of its own.
bool isPlainAppName(const QString &appName)
{
    return !appName.isEmpty() && appName != QLatin1String(".") && appName != QLatin1String("..") &&
           !appName.contains(QLatin1Char('/')) && !appName.contains(QLatin1Char('\\')) &&
           !appName.contains(QLatin1String(".zip"));
}

// A failed download reports its network error number, except that a refused connection
// (number 1) would read as installed.
int failedDownloadResult(int downloadResult)
{
    return downloadResult == QNetworkReply::ConnectionRefusedError
               ? ZorvaVersionManager::NotInstalled
               : downloadResult;
}

// 32 lower-case hexadecimal digits.
QString newIdentity()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// Only a plain file counts: a link would carry the id to wherever it points.
QString identityFileUnder(const QString &folder)
{
    QDirIterator it(folder, QStringList{identityFileName},
                    QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::CaseSensitive,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// The journal is a file like any other; what it names is only touched where an update of
// Halvyn's own could have put it.
bool isRecoverable(const UpdateJournal::Entry &entry)
{
    const QString parent = QFileInfo(entry.installFolder).absolutePath();
    return QFileInfo(entry.installFolder).isAbsolute() &&
           !isSameOrInside(applicationFolder(), entry.installFolder) &&
           (entry.movedAsideFolder.isEmpty() ||
            (QFileInfo(entry.movedAsideFolder).absolutePath() == parent &&
             QDir::cleanPath(entry.movedAsideFolder) != QDir::cleanPath(entry.installFolder))) &&
           (entry.packagePath.isEmpty() ||
            isStrictlyInside(entry.packagePath, entry.installFolder));
}

// The new version was complete: only the clean-up was cut off.
void finishInterruptedUpdate(const UpdateJournal::Entry &entry)
{
    if (!entry.packagePath.isEmpty() && QFileInfo::exists(entry.packagePath) &&
        !QFile::remove(entry.packagePath)) {
        qDebug() << "could't delete package " << entry.packagePath;
    }
    if (!entry.movedAsideFolder.isEmpty() && !removeDirectory(entry.movedAsideFolder)) {
        qDebug() << "could't remove " << entry.movedAsideFolder;
    }
    qDebug() << "recover interrupted update " << entry.appName << "kept the new version"
             << entry.appVersion;
}

void undoInterruptedUpdate(const UpdateJournal::Entry &entry)
{
    const bool wasMovedAside =
        !entry.movedAsideFolder.isEmpty() && QFileInfo(entry.movedAsideFolder).isDir();
    // Recorded before the move: the previous installation never left its place, or was put
    // back before the end.
    if (!entry.movedAsideFolder.isEmpty() && !wasMovedAside) {
        qDebug() << "recover interrupted update " << entry.appName
                 << "left the previous version in place";
        return;
    }
    if (!removeDirectory(entry.installFolder)) {
        qDebug() << "could't remove " << entry.installFolder;
        return;
    }
    if (!wasMovedAside) {
        qDebug() << "recover interrupted update " << entry.appName
                 << "removed the unfinished install" << entry.installFolder;
        return;
    }
    if (putFolderBack(entry.movedAsideFolder, entry.installFolder)) {
        qDebug() << "recover interrupted update " << entry.appName
                 << "put back the previous version" << entry.movedAsideFolder;
    }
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
    // Folders are put right before the store is loaded, so that the executables are looked
    // for where they now are.
    const QVector<UpdateJournal::Entry> completed = recoverInterruptedUpdates();
    InitLocalVersion();
    for (const UpdateJournal::Entry &entry : completed) {
        recordInstalled(entry.appName, entry.packagePath, entry.installFolder, QString(), QString(),
                        entry.appVersion);
    }
    // Kept until now, so that a crash during the recovery repeats it.
    UpdateJournal::discardLeftOver();
}

ZorvaVersionManager::~ZorvaVersionManager()
{
    qDebug() << "delete version manager";
    for (std::unique_ptr<ZorvaDownloadThread> &thread : m_downloadThreads) {
        thread.reset();
    }
    // The transfers are cut off; what they left is no installation.
    for (const UpdateTask &task : qAsConst(m_updateTasks)) {
        qDebug() << "update cut off " << task.appName;
        undoInstall(task);
    }
    SaveLocalVersion();
}

void ZorvaVersionManager::updateApps(const QVector<UpdateItem> &items)
{
    for (const UpdateItem &item : items) {
        if (isRefused(item)) {
            emit ZorvaVersionManagerUpdateFinish(item.appName, item.callbackUUID, NotInstalled);
            continue;
        }
        m_waitingItems.append(item);
    }
    startWaitingItems();
}

bool ZorvaVersionManager::writeUsernameConfig(const QString &folder, const QString &id)
{
    if (id.isEmpty() || folder.isEmpty()) {
        return false;
    }
    const QString path = identityFileUnder(folder);
    if (path.isEmpty()) {
        qDebug() << "no config file in " << folder;
        return false;
    }
    const AtomicWriteResult written = writeFileAtomically(path, id.toUtf8());
    if (!written.opened)
        qDebug() << "could't open config file" << path << written.errorString;
    else if (!written)
        qDebug() << "could't write config file" << path << written.errorString;
    return bool(written);
}

bool ZorvaVersionManager::duplicateApp(const QString &name)
{
    const QStringList parts = name.split(QLatin1Char('_'));
    if (parts.size() != 2) {
        return false;
    }
    // The suffix is part of a folder name; it must not lead anywhere else.
    if (parts.at(1).contains(QLatin1Char('/')) || parts.at(1).contains(QLatin1Char('\\'))) {
        qDebug() << "refused copy name " << name;
        return false;
    }
    QString sourceFolder;
    QString appVersion;
    for (const LocalVersionEntry &entry : qAsConst(m_versionList)) {
        if (entry.appName == name) {
            if (!findInstallPath(entry.appInstallPath, name).isEmpty()) {
                return false;
            }
        } else if (entry.appName == parts.first()) {
            sourceFolder = entry.appInstallPath;
            appVersion = entry.appVersion;
        }
    }
    if (sourceFolder.isEmpty()) {
        qDebug() << "no installation to copy for " << name;
        return false;
    }
    const QString targetFolder = sourceFolder + QLatin1Char('_') + parts.at(1);
    const bool targetExisted = QFileInfo::exists(targetFolder);
    // A copy with files missing, or one that cannot be listed, would only take up room.
    if (!copyDirectory(sourceFolder, targetFolder) ||
        !writeUsernameConfig(targetFolder, newIdentity())) {
        qDebug() << "could't copy " << sourceFolder << targetFolder;
        if (!targetExisted) {
            removeDirectory(targetFolder);
        }
        return false;
    }
    m_versionList.append(LocalVersionEntry{appVersion, targetFolder, name, 1});
    return true;
}

bool ZorvaVersionManager::removeDuplicate(const QString &name)
{
    auto entry = std::find_if(m_versionList.begin(), m_versionList.end(),
                              [&](const LocalVersionEntry &e) { return e.appName == name; });
    if (entry == m_versionList.end()) {
        return false;
    }
    // The store file can be edited by hand; a copy never lives where Halvyn itself does.
    if (isSameOrInside(applicationFolder(), entry->appInstallPath)) {
        qDebug() << "refused to remove " << entry->appInstallPath;
        return false;
    }
    if (!removeDirectory(entry->appInstallPath)) {
        qDebug() << "could't remove " << entry->appInstallPath;
        return false;
    }
    m_versionList.erase(entry);
    return true;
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
    qDebug() << "OnUpdateFinish" << downloadUUID;
    const std::optional<UpdateTask> task = takeTask(downloadUUID);
    int result = NotInstalled;
    if (!task) {
        qDebug() << "no update for " << downloadUUID;
        result = failedDownloadResult(resultCode);
    } else {
        result = installResult(*task, resultCode);
        // Once marked, a crash finishes the update at the next start instead of undoing it.
        if (result == Installed && !m_journal.markInstalled(task->installFolder)) {
            result = NotInstalled;
        }
        if (result == Installed) {
            completeInstall(*task);
        } else {
            undoInstall(*task);
        }
    }
    qDebug() << "update sucessful";
    emit ZorvaVersionManagerUpdateFinish(task ? task->appName : QString(), downloadUUID, result);
    startWaitingItems();
}

void ZorvaVersionManager::OnUpdateError(QString downloadUUID, int error)
{
    if (error != ZorvaNetworkServer::OutputFileError) {
        // No length from the server: the transfer goes on and finishes later.
        emit ZorvaVersionManagerUpdateError(findTask(downloadUUID).appName, downloadUUID, error);
        return;
    }
    // Nothing was fetched and the worker is free again.
    const std::optional<UpdateTask> task = takeTask(downloadUUID);
    if (task) {
        undoInstall(*task);
    }
    emit ZorvaVersionManagerUpdateError(task ? task->appName : QString(), downloadUUID, error);
    startWaitingItems();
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

QVector<UpdateJournal::Entry> ZorvaVersionManager::recoverInterruptedUpdates() const
{
    QVector<UpdateJournal::Entry> completed;
    for (const UpdateJournal::Entry &entry : UpdateJournal::leftOver()) {
        if (!isRecoverable(entry)) {
            qDebug() << "refused interrupted update " << entry.appName << entry.installFolder
                     << entry.movedAsideFolder;
        } else if (entry.installed) {
            finishInterruptedUpdate(entry);
            completed.append(entry);
        } else {
            undoInterruptedUpdate(entry);
        }
    }
    return completed;
}

void ZorvaVersionManager::SaveLocalVersion()
{
    qDebug() << "SaveLocalVersion";
    // An empty list is never written, so a store that failed to load is not wiped.
    if (m_versionList.isEmpty()) {
        return;
    }
    const AtomicWriteResult written =
        writeFileAtomically(versionFilePath(), versionFileText(m_versionList));
    if (!written.opened) {
        qDebug() << "could't open projects json" << versionFilePath() << written.errorString;
    } else if (!written) {
        qDebug() << "could't write projects json" << versionFilePath() << written.errorString;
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

std::optional<UpdateTask> ZorvaVersionManager::takeTask(const QString &updateUUID)
{
    for (int i = 0; i < m_updateTasks.size(); ++i) {
        if (m_updateTasks.at(i).updateUUID == updateUUID) {
            return m_updateTasks.takeAt(i);
        }
    }
    return std::nullopt;
}

QString ZorvaVersionManager::installFolderFor(const QString &appName) const
{
    const QString stored = installPath(appName);
    return stored.isEmpty() ? applicationFolder() + QLatin1Char('/') + baseNameOf(appName) : stored;
}

bool ZorvaVersionManager::isRefused(const UpdateItem &item) const
{
    if (!isPlainAppName(item.appName)) {
        qDebug() << "refused app name " << item.appName << item.callbackUUID;
        return true;
    }
    // A folder made from the name must stay inside the application folder. A stored folder is
    // the user's own choice, but moving aside the application folder, or one that holds it,
    // would take Halvyn's own files with it.
    const QString folder = installFolderFor(item.appName);
    const bool acceptable = installPath(item.appName).isEmpty()
                                ? isStrictlyInside(folder, applicationFolder())
                                : !isSameOrInside(applicationFolder(), folder);
    if (!acceptable) {
        qDebug() << "refused install folder " << folder << item.callbackUUID;
        return true;
    }
    return false;
}

bool ZorvaVersionManager::isFolderInUse(const QString &folder) const
{
    const QString cleanFolder = QDir::cleanPath(folder);
    return std::any_of(m_updateTasks.begin(), m_updateTasks.end(), [&](const UpdateTask &task) {
        return QDir::cleanPath(task.installFolder) == cleanFolder ||
               (!task.movedAsideFolder.isEmpty() && task.movedAsideFolder == cleanFolder);
    });
}

ZorvaDownloadThread *ZorvaVersionManager::idleWorker() const
{
    for (const std::unique_ptr<ZorvaDownloadThread> &thread : m_downloadThreads) {
        if (!thread->isBusy()) {
            return thread.get();
        }
    }
    return nullptr;
}

void ZorvaVersionManager::startWaitingItems()
{
    for (int i = 0; i < m_waitingItems.size();) {
        ZorvaDownloadThread *worker = idleWorker();
        if (!worker) {
            return;
        }
        // Two updates of one folder at once would write the same package and move the same
        // installation aside; the later one waits for the earlier.
        const QString installFolder = installFolderFor(m_waitingItems.at(i).appName);
        if (isFolderInUse(installFolder)) {
            ++i;
            continue;
        }
        startUpdate(m_waitingItems.takeAt(i), installFolder, *worker);
    }
}

void ZorvaVersionManager::startUpdate(const UpdateItem &item, const QString &installFolder,
                                      ZorvaDownloadThread &worker)
{
    const QString fileName = item.appName + QStringLiteral(".zip");
    const bool hasPrevious = QFileInfo(installFolder).isDir();
    const UpdateTask task{item.appName,
                          installFolder + QLatin1Char('/') + fileName,
                          installFolder,
                          item.callbackUUID,
                          item.appFileMD5,
                          item.appVersion,
                          hasPrevious ? freeMovedAsidePath(installFolder, baseNameOf(item.appName))
                                      : QString()};
    // Recorded before anything moves, so that a crash at any later point can be undone.
    if (!m_journal.add(UpdateJournal::Entry{task.appName, task.appVersion, task.installFolder,
                                            task.movedAsideFolder, task.packagePath, false})) {
        emit ZorvaVersionManagerUpdateFinish(item.appName, item.callbackUUID, NotInstalled);
        return;
    }
    // Moved aside first so that a failed update can put it back.
    if (hasPrevious && !moveFolderAside(installFolder, task.movedAsideFolder)) {
        m_journal.remove(installFolder);
        emit ZorvaVersionManagerUpdateFinish(item.appName, item.callbackUUID, NotInstalled);
        return;
    }
    if (!QDir().mkpath(installFolder)) {
        qDebug() << "could't create folder " << installFolder;
        if (hasPrevious) {
            putFolderBack(task.movedAsideFolder, installFolder);
        }
        m_journal.remove(installFolder);
        emit ZorvaVersionManagerUpdateError(item.appName, item.callbackUUID,
                                            ZorvaNetworkServer::OutputFileError);
        return;
    }
    qDebug() << "general folder " << installFolder;
    qDebug() << "zip name: " << fileName;
    m_updateTasks.append(task);
    worker.startDownload(
        ZorvaNetworkServerRequestData{fileName, task.packagePath, item.appURL, item.callbackUUID});
}

int ZorvaVersionManager::installResult(const UpdateTask &task, int downloadResult)
{
    if (downloadResult != 0) {
        return failedDownloadResult(downloadResult);
    }
    if (task.appFileMD5.isEmpty()) {
        qDebug() << "no package digest for " << task.appName;
        return NotInstalled;
    }
    qDebug() << "check package : " << task.packagePath;
    const QString digest = packageDigest(task.packagePath);
    if (digest != task.appFileMD5) {
        qDebug() << "MD5 error " << task.appFileMD5 << "   " << digest;
        return CheckFailed;
    }
    if (!unpackPackage(task.packagePath, task.installFolder)) {
        return CheckFailed;
    }
    if (task.appName.contains(QLatin1String("Arenox")) && !task.appName.contains(duplicateMarker) &&
        !writeUsernameConfig(task.installFolder, newIdentity())) {
        return CheckFailed;
    }
    if (task.appName == selfUpdateName) {
        return Installed;
    }
    const QString executable =
        task.installFolder + QLatin1Char('/') + task.appName + QStringLiteral(".exe");
    if (!QFile::exists(executable)) {
        qDebug() << "can't find the exe:" << executable;
        return NotInstalled;
    }
    return makeRunnable(executable) ? Installed : NotInstalled;
}

// The store is written before the previous version goes, so that at every point in between
// one of the two is installed and listed.
void ZorvaVersionManager::completeInstall(const UpdateTask &task)
{
    if (!QFile::remove(task.packagePath)) {
        qDebug() << "could't delete package " << task.packagePath;
    }
    recordInstalled(task.appName, task.packagePath, task.installFolder, task.updateUUID,
                    task.appFileMD5, task.appVersion);
    if (!task.movedAsideFolder.isEmpty()) {
        qDebug() << "DeleteDirectory : " << task.movedAsideFolder;
        if (!removeDirectory(task.movedAsideFolder)) {
            qDebug() << "could't remove " << task.movedAsideFolder;
        }
    }
    m_journal.remove(task.installFolder);
}

// The half-made installation goes, and the previous one comes back to where it was, so the
// store still points at a working app.
void ZorvaVersionManager::undoInstall(const UpdateTask &task)
{
    qDebug() << "DeleteDirectory : " << task.installFolder;
    if (!removeDirectory(task.installFolder)) {
        qDebug() << "could't remove " << task.installFolder;
    }
    if (!task.movedAsideFolder.isEmpty()) {
        putFolderBack(task.movedAsideFolder, task.installFolder);
    }
    m_journal.remove(task.installFolder);
}
