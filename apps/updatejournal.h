#pragma once

#include <QString>
#include <QVector>

// The updates in flight, kept in "UpdateJournal.json" in the application folder, so that an
// update cut off by a crash or a kill can be finished or undone at the next start. Each change
// rewrites the whole file; an empty journal is no file at all.
class UpdateJournal
{
public:
    struct Entry
    {
        QString appName;
        QString appVersion;
        QString installFolder;
        // Empty for a first install.
        QString movedAsideFolder;
        QString packagePath;
        // Set once the new version is complete on disk: from then on a cut-off update is
        // finished rather than undone.
        bool installed = false;
    };

    // Each gives false, with a log line, when the file could not be written.
    bool add(const Entry &entry);
    bool markInstalled(const QString &installFolder);
    bool remove(const QString &installFolder);

    // What an earlier run left behind; empty when it ended cleanly.
    static QVector<Entry> leftOver();
    static bool discardLeftOver();

private:
    bool save() const;

    QVector<Entry> m_entries;
};
