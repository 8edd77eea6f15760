#pragma once

#include "halvynwatch.h"
#include "selfupdatejournal.h"

#include <QLockFile>
#include <QString>

// One run of the restart tool: waits for Halvyn to exit, settles what an earlier run left, then
// verifies the staged update, swaps the files under the journal, starts the new Halvyn and keeps
// it, or puts the old files back and starts the old Halvyn. Ends with one of the two running.
//
// Test hooks, never user settings: OSTREL_TEST_WAIT_MS, OSTREL_TEST_LISTEN_MS and
// OSTREL_TEST_SETTLE_MS replace the 30 s wait for Halvyn to exit, the 15 s wait for the new one
// to listen and the 2 s it must then keep running. OSTREL_TEST_STOP_AFTER_STEP=N ends the tool
// abruptly after step N (1 waited, 2 verified, 3 replaced, 4 new Halvyn started, 5 confirmed);
// OSTREL_TEST_STOP_AFTER_FILES=N after N files were replaced, OSTREL_TEST_STOP_AFTER_RESTORED=N
// after N files were put back.
class SelfUpdateRun
{
public:
    explicit SelfUpdateRun(const QString &appFolder);

    // 0 when the update was applied or there was nothing to apply and Halvyn runs again.
    int exec();

private:
    Q_DISABLE_COPY(SelfUpdateRun)

    bool applyStagedUpdate();
    bool rollBack(const SelfUpdateJournal &journal);
    bool startAndWatch(const char *which);
    static void stopAfterStep(int step);

    QString m_appFolder;
    QLockFile m_toolLock;
    HalvynWatch m_halvyn;
    int m_waitMs;
    int m_listenMs;
    int m_settleMs;
};
