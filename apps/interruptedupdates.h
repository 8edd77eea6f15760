#pragma once

#include "partialdownloads.h"
#include "updatetask.h"

#include <QVector>

struct RecoveredUpdates
{
    // Complete on disk: the caller records their versions once the store is loaded.
    QVector<UpdateTask> completed;
    // A step of their recovery failed: the caller keeps them in the journal for the next
    // start, and no update touches their folders meanwhile.
    QVector<UpdateTask> unfinished;
    // The packages that undone updates had begun, and those an earlier run already kept: the
    // caller keeps them in the journal, so that the same updates requested again resume.
    QVector<PartialDownload> partials;
};

// Finishes or undoes, at start-up, the updates that an earlier run left cut off, as its journal
// names them. The journal file itself is left for the caller to rewrite, so that a crash
// during the recovery repeats it.
RecoveredUpdates recoverInterruptedUpdates();
