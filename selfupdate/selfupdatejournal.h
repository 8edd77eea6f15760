#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The restart tool's record of the update it is applying, kept in "OstrelJournal.json" in the
// application folder and rewritten whole, atomically, before each step. With the files on
// disk it tells a later start everything needed to finish or undo a cut-off update.
class SelfUpdateJournal
{
public:
    enum class Phase
    {
        Replacing, // files are being swapped: a cut-off update is undone
        Trying,    // the new Halvyn runs on trial: undone unless it is confirmed
        Committed, // the new Halvyn was confirmed: only the leftovers remain to be removed
    };
    struct File
    {
        QString path;
        // Whether the application folder held this file before the update.
        bool hadOld = false;
    };

    Phase phase = Phase::Replacing;
    QString version;
    QVector<File> files;
    // Folders the update creates, outermost first; an undo removes them whole.
    QStringList newFolders;

    // False, with a log line, when the file could not be written completely.
    bool save(const QString &appFolder) const;
    // False, with a log line, when there is a journal that cannot be read.
    static bool load(const QString &appFolder, SelfUpdateJournal *journal);
    static bool exists(const QString &appFolder);
    static bool discard(const QString &appFolder);
};
