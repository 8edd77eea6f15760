/*
 * Settles a self-update that was cut short, using its journal, behind the restart tool's lock.
 * settleLeftOverSelfUpdate() checks for a journal, takes the lock without waiting and then calls
 * settle(). settle() loads the journal and either cleans up after a committed update or puts the
 * old files back. The journal is discarded last, so any earlier failure leaves it in place for the
 * next start.
 */
#include "leftoverupdate.h"

#include "logfilesink.h"
#include "selfupdatejournal.h"
#include "selfupdatepaths.h"

#include <QDebug>
#include <QLockFile>

LeftOverUpdate::Outcome LeftOverUpdate::settle(const QString &appFolder,
                                               const SelfUpdateFiles::Progress &progress)
{
    if (!SelfUpdateJournal::exists(appFolder))
        return Outcome::None;
    SelfUpdateJournal journal;
    if (!SelfUpdateJournal::load(appFolder, &journal))
        return Outcome::Failed;
    qDebug() << "left-over self-update " << journal.version << int(journal.phase);
    // Every phase except Committed is undone.
    if (journal.phase == SelfUpdateJournal::Phase::Committed) {
        if (!SelfUpdateFiles::removeLeftovers(appFolder) || !SelfUpdateJournal::discard(appFolder))
            return Outcome::Failed;
        qDebug() << "self-update finished " << journal.version;
        return Outcome::Finished;
    }
    // The chain stops at the first failure, so the journal is discarded only once restore and
    // cleanup have both succeeded.
    if (!SelfUpdateFiles::restore(appFolder, journal, progress) ||
        !SelfUpdateFiles::removeLeftovers(appFolder) || !SelfUpdateJournal::discard(appFolder)) {
        qDebug() << "self-update could't be rolled back " << journal.version;
        return Outcome::Failed;
    }
    qDebug() << "self-update rolled back " << journal.version;
    return Outcome::RolledBack;
}

bool settleLeftOverSelfUpdate(const QString &appFolder)
{
    if (!SelfUpdateJournal::exists(appFolder))
        return false;
    installLogHandler();
    QLockFile toolLock(selfUpdateLockPath(appFolder));
    // Only a dead owner makes the lock stale, however long the tool waits for a trial.
    toolLock.setStaleLockTime(0);
    // With a wait of 0, tryLock() gives up at once. If a restart tool still holds the lock, the
    // journal is left for that tool.
    if (!toolLock.tryLock(0)) {
        qDebug() << "self-update journal left to the running restart tool";
        return false;
    }
    // Finished only removes leftovers and puts no other program files in place, so it gives false.
    return LeftOverUpdate::settle(appFolder) == LeftOverUpdate::Outcome::RolledBack;
}
