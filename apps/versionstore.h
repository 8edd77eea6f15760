#pragma once

#include "installpathsearch.h"
#include "localversionentry.h"

#include <QString>
#include <QVector>

// The list of installed apps and its file "LocalVersion.json" in the application folder:
// loading, saving, the lookups by name and the list as the front end sees it. Main thread
// only.
class VersionStore
{
public:
    // A missing or broken file leaves the list empty. A damaged file is renamed to
    // "LocalVersion.json.damaged-<time>" first, so that no save writes over it; one that cannot
    // be read or renamed is never written over. Every entry counts as installed at its stored
    // folder until applyLookups() has what the returned lookups find on disk; an entry of
    // Halvyn's own update package has nothing to look for.
    QVector<InstallPathSearch::Lookup> load();
    // Each looked-up entry takes the folder found, or status 0 and keeps its stored folder.
    void applyLookups(const QVector<InstallPathSearch::Lookup> &lookups);
    // An empty list is written too, unless there is no file to clear.
    void save() const;

    const QVector<LocalVersionEntry> &entries() const { return m_entries; }
    // The first entry named appName; nullptr when there is none.
    const LocalVersionEntry *find(const QString &appName) const;
    void append(const LocalVersionEntry &entry);
    // Removes the first entry named appName.
    void remove(const QString &appName);
    // Sets version and folder of the first entry named appName (appending a new installed
    // entry when there is none) and saves the list.
    void recordInstalled(const QString &appName, const QString &installFolder,
                         const QString &appVersion);

    // The stored folder of the first entry named appName; empty for Halvyn's own update and
    // for unknown apps. The disk is not consulted.
    QString installPath(const QString &appName) const;
    // The folder under startFolder (the application folder when empty) that holds the app's
    // executable, a bounded number of folders down; empty when there is none or when
    // startFolder lies outside the application folder.
    static QString findInstallPath(const QString &startFolder, const QString &appName);
    // The version-list reply to the front end, as indented JSON text.
    QString versionListReply(int kind, const QString &uuid) const;

private:
    void keepDamagedFileAside();
    int indexOf(const QString &appName) const;

    QVector<LocalVersionEntry> m_entries;
    bool m_writable = true;
};
