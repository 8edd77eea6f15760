#include "appnamerules.h"

#include "applicationfolder.h"
#include "pathrules.h"

const QString selfUpdateAppName = QStringLiteral("HalvynUpdate");
const QString duplicatedAppName = QStringLiteral("GryphixArenox");
const QString duplicateMarker = QStringLiteral("_Duplicate");

QString baseNameOf(const QString &appName)
{
    const int dot = appName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? appName : appName.left(dot);
}

// A name that already holds ".zip" would give no package name of its own.
bool isPlainAppName(const QString &appName)
{
    return !appName.isEmpty() && appName != QLatin1String(".") && appName != QLatin1String("..") &&
           !appName.contains(QLatin1Char('/')) && !appName.contains(QLatin1Char('\\')) &&
           !appName.contains(QLatin1String(".zip"));
}

QString packageFileName(const QString &appName)
{
    return appName + QStringLiteral(".zip");
}

QString executableFileName(const QString &appName)
{
    return appName + QStringLiteral(".exe");
}

bool needsOwnIdentity(const QString &appName)
{
    return appName.contains(QLatin1String("Arenox")) && !appName.contains(duplicateMarker);
}

QString installFolderFor(const QString &appName, const QString &storedFolder)
{
    return storedFolder.isEmpty() ? applicationFolder() + QLatin1Char('/') + baseNameOf(appName)
                                  : storedFolder;
}

bool isAllowedInstallFolder(const QString &folder, bool isStored)
{
    return isStored ? !isSameOrInside(applicationFolder(), folder)
                    : isStrictlyInside(folder, applicationFolder());
}
