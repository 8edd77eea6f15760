#pragma once

#include "selfupdatefiles.h"

#include <QString>

// Settles a self-update that a kill or a crash of the restart tool left behind, from its
// journal: a confirmed update is finished, any other is undone. Afterwards the application
// folder holds one whole version and no journal.
class LeftOverUpdate
{
public:
    enum class Outcome
    {
        None,       // there was no journal
        Finished,   // the new version stays; its leftovers are gone
        RolledBack, // the old version is back
        Failed,     // something could not be settled; the journal stays for the next start
    };

    // The caller holds the restart tool's lock.
    static Outcome settle(const QString &appFolder, const SelfUpdateFiles::Progress &progress = {});
};

// Halvyn's start-up hook, called by the primary process before it serves: settles a left-over
// update unless a restart tool is still at work on it. True when that put other files in
// place, so that the program now on disk must run instead of this one.
bool settleLeftOverSelfUpdate(const QString &appFolder);
