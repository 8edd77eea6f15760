#pragma once

#include "partialdownloads.h"
#include "updatetask.h"

#include <QVector>

// Finishes or undoes, at start-up, the updates that an earlier run left cut off, as its journal
// names them. Gives the ones that were complete on disk, whose versions the caller records once
// the store is loaded; the journal file itself is left for the caller to discard, so that a
// crash during the recovery repeats it. The packages of undone updates that can be resumed are
// kept aside and added to partials.
QVector<UpdateTask> recoverInterruptedUpdates(QVector<PartialDownload> *partials);
