#pragma once

#include "autostartscheduler.h"

#include <QString>

// Log-on start through the desktop's autostart folder: a task becomes the entry
// $XDG_CONFIG_HOME/autostart/<task name>.desktop (~/.config when XDG_CONFIG_HOME is unset).
class XdgAutostartScheduler : public AutostartScheduler
{
public:
    void run(const QStringList &schtasksArguments) override;

    static QString entryFilePath(const QString &taskName);
    // The entry's text for a task that starts executablePath.
    static QByteArray entryText(const QString &taskName, const QString &executablePath);

private:
    static void createEntry(const QString &taskName, const QString &taskAction);
    static void deleteEntry(const QString &taskName);
};
