#pragma once

#include "selfupdatejournal.h"
#include "updatemanifest.h"

#include <QString>
#include <functional>

// Swaps Halvyn's files for the staged update's and back. The old files move to the kept folder
// and stay there until the update is confirmed, so that each step can be undone from the
// journal and what lies on disk, however often an undo itself is cut short and started again.
class SelfUpdateFiles
{
public:
    // Called after each file with the number of files done so far.
    using Progress = std::function<void(int)>;

    // The journal for applying manifest to the folder as it is now.
    static SelfUpdateJournal plan(const QString &appFolder, const UpdateManifest &manifest);
    // Moves each old file into the kept folder and the staged file into its place. False, with
    // a log line, at the first file that could not be swapped; the journal undoes the rest.
    static bool replace(const QString &appFolder, const SelfUpdateJournal &journal,
                        const Progress &progress = {});
    // Puts every old file back and removes every new one and the folders the update made.
    // Works from any point of replace() or of an earlier undo.
    static bool restore(const QString &appFolder, const SelfUpdateJournal &journal,
                        const Progress &progress = {});
    // Removes the kept folder and the staged folder.
    static bool removeLeftovers(const QString &appFolder);
};
