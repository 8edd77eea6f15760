/*
 * Keeps the list of installed apps in memory and mirrors it to a JSON file in the application
 * folder. load() fills the list and hands back one lookup per entry whose name does not contain
 * selfUpdateAppName, each carrying that entry's index. applyLookups() relies on those indices
 * still being positions in the list, so no entry should be removed in between. m_writable is
 * cleared by load() when a present file cannot be read, or cannot be set aside after damage; it
 * then stops every later save(). The lookups by name take the first entry with that name.
 */
#include "versionstore.h"

#include "applicationfolder.h"
#include "appnamerules.h"
#include "atomicwrite.h"
#include "executablesearch.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

QString versionFilePath()
{
    return applicationFolder() + QStringLiteral("/LocalVersion.json");
}

// Only name, version and folder are written and status is not, so every entry read back by load()
// starts at status 1.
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

} // namespace

QVector<InstallPathSearch::Lookup> VersionStore::load()
{
    qDebug() << "InitLocalVersion";
    QFile file(versionFilePath());
    // When the file is simply missing, m_writable becomes true so the first save creates it, and
    // there is nothing to look up.
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "could't open version file" << file.fileName() << file.errorString();
        // The records of a file that is there but cannot be read are not written over.
        m_writable = !file.exists();
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();
    // Once the damaged file is renamed, m_writable is left as it was, so the next save writes a
    // fresh list in its place.
    if (parseError.error != QJsonParseError::NoError) {
        qDebug() << "read json error." << parseError.errorString();
        keepDamagedFileAside();
        return {};
    }
    const QJsonValue list = document.object().value(QStringLiteral("versionList"));
    // object() of a non-object document is empty, which is why isObject() is checked too. A
    // missing versionList key is read as an empty list, an array is read entry by entry, and any
    // other type counts as damage.
    if (!document.isObject() || !(list.isArray() || list.isUndefined())) {
        qDebug() << "read json error. no version list";
        keepDamagedFileAside();
        return {};
    }
    QVector<InstallPathSearch::Lookup> lookups;
    const QJsonArray entries = list.toArray();
    for (const QJsonValue &value : entries) {
        // An element that is not an object reads as an empty object, so its fields become empty
        // strings; the entry is still kept.
        const QJsonObject object = value.toObject();
        const LocalVersionEntry entry{object.value(QStringLiteral("appVersion")).toString(),
                                      object.value(QStringLiteral("appInstallPath")).toString(),
                                      object.value(QStringLiteral("appName")).toString(), 1};
        // Halvyn's own update package has no executable of its own to look for.
        if (!entry.appName.contains(selfUpdateAppName)) {
            // The lookup takes the index the entry is about to get, because the append follows.
            // With two entries already loaded, the third one's lookup carries index 2. The test is
            // a substring match, so any name containing selfUpdateAppName is skipped.
            lookups.append({int(m_entries.size()), entry.appInstallPath, entry.appName, QString()});
        }
        m_entries.append(entry);
    }
    return lookups;
}

void VersionStore::applyLookups(const QVector<InstallPathSearch::Lookup> &lookups)
{
    for (const InstallPathSearch::Lookup &lookup : lookups) {
        LocalVersionEntry &entry = m_entries[lookup.index];
        // Status 0 makes versionListReply show this app with an empty version.
        if (lookup.found.isEmpty()) {
            entry.status = 0;
        } else {
            entry.appInstallPath = lookup.found;
        }
    }
}

void VersionStore::save() const
{
    qDebug() << "SaveLocalVersion";
    // With nothing to record and nothing recorded before, no file is made.
    if (m_entries.isEmpty() && !QFileInfo::exists(versionFilePath())) {
        return;
    }
    if (!m_writable) {
        qDebug() << "could't write projects json, its unreadable content is kept"
                 << versionFilePath();
        return;
    }
    // written is true only when the whole write succeeded. opened tells a file that could not be
    // opened apart from one whose write failed.
    const AtomicWriteResult written =
        writeFileAtomically(versionFilePath(), versionFileText(m_entries));
    if (!written.opened) {
        qDebug() << "could't open projects json" << versionFilePath() << written.errorString;
    } else if (!written) {
        qDebug() << "could't write projects json" << versionFilePath() << written.errorString;
    }
}

const LocalVersionEntry *VersionStore::find(const QString &appName) const
{
    const int index = indexOf(appName);
    // The pointer points into m_entries, so any later append or remove may leave it dangling.
    return index < 0 ? nullptr : &m_entries.at(index);
}

void VersionStore::append(const LocalVersionEntry &entry)
{
    m_entries.append(entry);
}

void VersionStore::remove(const QString &appName)
{
    const int index = indexOf(appName);
    if (index >= 0) {
        m_entries.removeAt(index);
    }
}

void VersionStore::recordInstalled(const QString &appName, const QString &installFolder,
                                   const QString &appVersion)
{
    const int index = indexOf(appName);
    if (index >= 0) {
        // The status stays as loaded: the executable is looked for again at the next start.
        m_entries[index].appVersion = appVersion;
        m_entries[index].appInstallPath = installFolder;
    } else {
        // A new entry starts at status 1, the same value load() gives every entry.
        m_entries.append(LocalVersionEntry{appVersion, installFolder, appName, 1});
    }
    // Every call saves at once, so each install reaches the file even if a crash follows.
    save();
}

QString VersionStore::installPath(const QString &appName) const
{
    // This is an exact match, unlike the substring test in load().
    if (appName == selfUpdateAppName) {
        return QString();
    }
    const LocalVersionEntry *entry = find(appName);
    return entry ? entry->appInstallPath : QString();
}

QString VersionStore::findInstallPath(const QString &startFolder, const QString &appName)
{
    return ::findInstallPath(applicationFolder(), startFolder, appName);
}

QString VersionStore::versionListReply(int kind, const QString &uuid) const
{
    QJsonArray entries;
    for (const LocalVersionEntry &entry : m_entries) {
        // An app whose executable was not found is listed with status 0 and no version.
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

// The other apps' records in a damaged file may still be read by hand; the next save would
// overwrite them.
void VersionStore::keepDamagedFileAside()
{
    // The time goes down to milliseconds, so two damaged files set aside within the same second
    // still get different names.
    const QString keptPath =
        versionFilePath() + QStringLiteral(".damaged-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    // If the rename fails, saves stop for the rest of the run, leaving the damaged file as it is.
    if (!QFile::rename(versionFilePath(), keptPath)) {
        qDebug() << "could't keep damaged version file aside" << versionFilePath() << keptPath;
        m_writable = false;
        return;
    }
    qDebug() << "kept damaged version file aside" << keptPath;
}

int VersionStore::indexOf(const QString &appName) const
{
    // This is a linear scan that returns the first match, so a later entry with a duplicate name
    // cannot be reached by name.
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).appName == appName) {
            return i;
        }
    }
    return -1;
}
