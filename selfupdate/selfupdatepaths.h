#pragma once

#include <QString>

// The names a self-update uses in the application folder, in one place for the restart tool,
// Halvyn's start-up and the tests.

// The folder the update package is unpacked into by the update pipeline.
QString stagedFolderPath(const QString &appFolder);
// The package's list of files, at the top of the staged folder.
QString manifestPath(const QString &appFolder);
// The restart tool's journal; present only while an update is being applied.
QString selfUpdateJournalPath(const QString &appFolder);
// Held by the restart tool while it runs, so that a Halvyn it starts leaves the journal alone.
QString selfUpdateLockPath(const QString &appFolder);
// Where the files that an update replaces are kept until it has succeeded.
QString keptFolderPath(const QString &appFolder);
// Halvyn's own executable, as the restart tool starts it.
QString halvynExecutablePath(const QString &appFolder);
