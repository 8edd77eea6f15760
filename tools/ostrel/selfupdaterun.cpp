/*
 * Carries one update run through its steps. exec takes the tool's own lock and waits for the main
 * program to release its instance lock. It then settles what an earlier run left behind, and
 * either applies a staged package or only restarts the program. applyStagedUpdate saves the
 * journal before each step that cannot be undone, so a run that ends midway can be settled by the
 * next one. rollBack puts the old files back from that journal. Environment test hooks shorten the
 * waits and end the process with code 86 at chosen points.
 */
#include "selfupdaterun.h"

#include "directoryutils.h"
#include "leftoverupdate.h"
#include "selfupdatefiles.h"
#include "selfupdatepaths.h"
#include "updatemanifest.h"

#include <QDebug>
#include <QFileInfo>

#include <cstdlib>

namespace {

// Returns the fallback when the variable is unset or not an integer; for example "abc" leaves ok
// false and yields otherwise.
int testHook(const char *name, int otherwise)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : otherwise;
}

// The returned callback ends the process when the progress count equals the hook's value. For
// example, 3 stops the run right after the third file is reported.
SelfUpdateFiles::Progress stopAfterFiles(const char *hook)
{
    const int stopAfter = testHook(hook, 0);
    return [stopAfter, hook](int done) {
        if (done == stopAfter) {
            qDebug() << "test hook: stopping " << hook << done;
            // _Exit skips destructors, so the lock files and journal are left as a crash would
            // leave them.
            std::_Exit(86);
        }
    };
}

} // namespace

SelfUpdateRun::SelfUpdateRun(const QString &appFolder)
    : m_appFolder(appFolder), m_toolLock(selfUpdateLockPath(appFolder)),
      m_waitMs(testHook("OSTREL_TEST_WAIT_MS", 30000)),
      m_listenMs(testHook("OSTREL_TEST_LISTEN_MS", 15000)),
      m_settleMs(testHook("OSTREL_TEST_SETTLE_MS", 2000))
{
    m_toolLock.setStaleLockTime(0);
}

int SelfUpdateRun::exec()
{
    // A wait of 0 makes a second tool give up at once instead of queueing behind the first.
    if (!m_toolLock.tryLock(0)) {
        qDebug() << "another restart tool is running; nothing changed";
        return 1;
    }
    qDebug() << "waiting for Halvyn to exit";
    if (!m_halvyn.waitUntilExited(m_waitMs)) {
        qDebug() << "Halvyn did not exit in time; nothing changed";
        return 1;
    }
    qDebug() << "step 1: Halvyn has exited";
    stopAfterStep(1);
    const LeftOverUpdate::Outcome leftOver =
        LeftOverUpdate::settle(m_appFolder, stopAfterFiles("OSTREL_TEST_STOP_AFTER_RESTORED"));
    // The update is only applied when settle found nothing to finish; any other outcome just
    // restarts the program.
    if (leftOver == LeftOverUpdate::Outcome::None &&
        QFileInfo::exists(stagedFolderPath(m_appFolder)))
        return applyStagedUpdate() ? 0 : 1;
    if (leftOver == LeftOverUpdate::Outcome::None)
        qDebug() << "no update package staged";
    return startAndWatch("Halvyn") ? 0 : 1;
}

bool SelfUpdateRun::applyStagedUpdate()
{
    UpdateManifest manifest;
    if (!UpdateManifest::read(m_appFolder, &manifest) || !manifest.verify(m_appFolder)) {
        qDebug() << "update package refused; Halvyn's files unchanged";
        // A refused package is removed so the next run does not try it again.
        SelfUpdateFiles::removeLeftovers(m_appFolder);
        startAndWatch("old Halvyn");
        return false;
    }
    qDebug() << "step 2: update package verified " << manifest.version() << manifest.files().size();
    stopAfterStep(2);
    SelfUpdateJournal journal = SelfUpdateFiles::plan(m_appFolder, manifest);
    // Without a journal, a kept folder is what an earlier run could not remove.
    if (!removeDirectory(keptFolderPath(m_appFolder)) || !journal.save(m_appFolder)) {
        qDebug() << "could't begin the self-update; Halvyn's files unchanged";
        startAndWatch("old Halvyn");
        return false;
    }
    if (!SelfUpdateFiles::replace(m_appFolder, journal,
                                  stopAfterFiles("OSTREL_TEST_STOP_AFTER_FILES")))
        return rollBack(journal);
    qDebug() << "step 3: files replaced " << manifest.version();
    stopAfterStep(3);
    // Trying is saved before the new program starts, so a run cut short here leaves a journal
    // marking the files as new but unconfirmed.
    journal.phase = SelfUpdateJournal::Phase::Trying;
    if (!journal.save(m_appFolder))
        return rollBack(journal);
    // The instance lock is released so the started program can take it.
    m_halvyn.release();
    const qint64 processId = HalvynWatch::start(m_appFolder);
    stopAfterStep(4);
    if (!processId || !HalvynWatch::waitUntilServing(processId, m_listenMs, m_settleMs)) {
        qDebug() << "new Halvyn failed " << manifest.version();
        if (processId)
            HalvynWatch::end(processId);
        // Retaking the lock shows the failed program is gone before its files are swapped back.
        if (!m_halvyn.waitUntilExited(m_waitMs)) {
            qDebug() << "new Halvyn still holds its lock; journal left for the next start";
            return false;
        }
        return rollBack(journal);
    }
    qDebug() << "step 4: new Halvyn listens " << manifest.version();
    journal.phase = SelfUpdateJournal::Phase::Committed;
    journal.save(m_appFolder);
    stopAfterStep(5);
    // Cleanup failing returns false even though the new program keeps running.
    if (!SelfUpdateFiles::removeLeftovers(m_appFolder) || !SelfUpdateJournal::discard(m_appFolder))
        return false;
    qDebug() << "step 5: self-update done " << manifest.version();
    return true;
}

bool SelfUpdateRun::rollBack(const SelfUpdateJournal &journal)
{
    qDebug() << "rolling back self-update " << journal.version;
    if (!SelfUpdateFiles::restore(m_appFolder, journal,
                                  stopAfterFiles("OSTREL_TEST_STOP_AFTER_RESTORED")) ||
        !SelfUpdateFiles::removeLeftovers(m_appFolder) ||
        !SelfUpdateJournal::discard(m_appFolder)) {
        qDebug() << "self-update could't be rolled back; journal left for the next start";
        return false;
    }
    qDebug() << "old files restored " << journal.version;
    startAndWatch("old Halvyn");
    // Returns false even after a successful restore, so exit reports that the update was not
    // applied.
    return false;
}

bool SelfUpdateRun::startAndWatch(const char *which)
{
    m_halvyn.release();
    const qint64 processId = HalvynWatch::start(m_appFolder);
    // A settle time of 0 means a plain restart only has to start listening.
    if (!processId || !HalvynWatch::waitUntilServing(processId, m_listenMs, 0)) {
        qDebug() << which << "did not start serving";
        return false;
    }
    qDebug() << which << "listens";
    return true;
}

void SelfUpdateRun::stopAfterStep(int step)
{
    if (testHook("OSTREL_TEST_STOP_AFTER_STEP", 0) == step) {
        qDebug() << "test hook: stopping after step " << step;
        std::_Exit(86);
    }
}
