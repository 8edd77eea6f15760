#pragma once

#include <QLockFile>
#include <QString>
#include <QtGlobal>

// What the restart tool needs to know about Halvyn's process: whether it holds its
// single-instance lock, whether a Halvyn it started serves on its port, and how to end one
// that does not.
class HalvynWatch
{
public:
    HalvynWatch();

    // Takes Halvyn's single-instance lock once the running Halvyn has let go of it or is gone,
    // waiting at most timeoutMs; while the tool holds it, no Halvyn can start serving.
    bool waitUntilExited(int timeoutMs);
    // Lets go of the lock, for the Halvyn that is about to start.
    void release();

    // Starts the Halvyn in the application folder, detached; 0 when it could not be started.
    static qint64 start(const QString &appFolder);
    // True once the process itself listens on 127.0.0.1:39847 within timeoutMs and is still running
    // settleMs later; false as soon as it is gone.
    static bool waitUntilServing(qint64 processId, int timeoutMs, int settleMs);
    // Ends the process, politely first, and waits until it has gone.
    static void end(qint64 processId);
    static bool isRunning(qint64 processId);

private:
    Q_DISABLE_COPY(HalvynWatch)

    QLockFile m_instanceLock;
};
