#pragma once

#include <QStringList>

// Carries out a task-scheduler request given as the schtasks argument list
// ("/create", "/tn", name, "/tr", "\"path\"", ... or "/delete", "/tn", name, "/f").
class AutostartScheduler
{
public:
    virtual ~AutostartScheduler();

    virtual void run(const QStringList &schtasksArguments) = 0;

    static AutostartScheduler &current();
    // Tests substitute a fake; nullptr restores the real scheduler. The caller keeps ownership.
    static void setCurrent(AutostartScheduler *scheduler);
};
