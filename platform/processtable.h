#pragma once

#include <QStringList>

// The running processes, seen by image name: the file name of a process's executable, with
// ".exe" appended when it has none ("Halvyn.exe", "Zorva Quellan Hub.exe").
class ProcessTable
{
public:
    virtual ~ProcessTable();

    virtual QStringList imageNames() const = 0;
    // Ends every process of that image name except the calling one and waits until they are
    // gone.
    virtual void killImage(const QString &imageName) = 0;

    static ProcessTable &current();
    // Tests substitute a fake; nullptr restores the real table. The caller keeps ownership.
    static void setCurrent(ProcessTable *table);
};
