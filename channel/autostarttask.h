#pragma once

#include <QStringList>

// Start at log-on: the task-scheduler request that switches it, and the marker file
// "autostart" in the application folder that remembers the last request ("1" on, "0" off).
// The scheduler is never read back, so the marker is the only record of the setting.

// The schtasks argument list; the task is named after the executable's base name and runs
// that executable, its native path quoted so that a path with spaces stays one action.
QStringList autostartSchtasksArguments(bool on, const QString &executablePath);

QString autostartMarkerPath();
// False, with a log line, when the marker cannot be written; the old marker then stays whole.
bool writeAutostartMarker(bool on);
// True only for a marker that holds exactly "1"; a missing marker reads as off.
bool readAutostartMarker();

// Switches start at log-on for Halvyn's own executable in the application folder: runs the
// scheduler and writes the marker.
void setAutostart(bool on);
// The setting as the marker remembers it.
bool isAutostart();
