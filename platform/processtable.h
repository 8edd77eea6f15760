#pragma once

#include <QStringList>

// The running processes, seen by image name: the file name of a process's executable, with
// ".exe" appended when it has none ("Halvyn.exe", "Zorva Quellan Hub.exe").
class ProcessTable
{
public:
    virtual ~ProcessTable();

    virtual QStringList imageNames() const = 0;
    // Ends the other processes of that image name that run the caller's own executable file
    // under the caller's user, and waits until they are gone. Same-named programs elsewhere
    // and other users' processes are left alone.
    virtual void killImage(const QString &imageName) = 0;

    static ProcessTable &current();
    // Tests substitute a fake; nullptr restores the real table. The caller keeps ownership.
    static void setCurrent(ProcessTable *table);
};
