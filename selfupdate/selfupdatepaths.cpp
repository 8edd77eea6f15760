/*
 * Builds every self-update path by appending a fixed name after a "/" to the given application
 * folder, so appFolder is expected without a trailing slash; the manifest path nests inside the
 * staged folder.
 */
#include "selfupdatepaths.h"

QString stagedFolderPath(const QString &appFolder)
{
    return appFolder + QStringLiteral("/HalvynUpdate");
}

QString manifestPath(const QString &appFolder)
{
    return stagedFolderPath(appFolder) + QStringLiteral("/OstrelManifest.json");
}

QString selfUpdateJournalPath(const QString &appFolder)
{
    return appFolder + QStringLiteral("/OstrelJournal.json");
}

QString selfUpdateLockPath(const QString &appFolder)
{
    return appFolder + QStringLiteral("/OstrelJournal.lock");
}

QString keptFolderPath(const QString &appFolder)
{
    return appFolder + QStringLiteral("/OstrelKept");
}

QString halvynExecutablePath(const QString &appFolder)
{
#ifdef Q_OS_WIN
    return appFolder + QStringLiteral("/Halvyn.exe");
#else
    return appFolder + QStringLiteral("/Halvyn");
#endif
}
