#include "appnamerules.h"

#include "applicationfolder.h"
#include "pathrules.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

const QString selfUpdateAppName = QStringLiteral("HalvynUpdate");
const QString duplicatedAppName = QStringLiteral("GryphixArenox");
const QString duplicateMarker = QStringLiteral("_Duplicate");

QString baseNameOf(const QString &appName)
{
    const int dot = appName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? appName : appName.left(dot);
}

namespace {

// Wildcards would make the unpacking tool pick other files than the package, and control
// characters make names that no user can read or type.
bool hasOnlyPlainCharacters(const QString &appName)
{
    return std::none_of(appName.cbegin(), appName.cend(), [](QChar c) {
        return c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('/') ||
               c == QLatin1Char('\\') || c.category() == QChar::Other_Control;
    });
}

// The files and folders Halvyn keeps beside itself. Compared without regard to case, as the
// file systems of the platforms Halvyn ships for do.
bool isHalvynsOwnName(const QString &name)
{
    static const QStringList ownNames{QStringLiteral("GXHub_Logs"),
                                      QStringLiteral("LocalVersion.json"),
                                      QStringLiteral("UpdateJournal.json"),
                                      QStringLiteral("configurationpYq0xcMx538"),
                                      QStringLiteral("autostart"),
                                      QStringLiteral("console-token"),
                                      QStringLiteral("7z.exe")};
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return ownNames.contains(name, Qt::CaseInsensitive) ||
           (!executable.isEmpty() && name.compare(executable, Qt::CaseInsensitive) == 0);
}

} // namespace

// A name that already holds ".zip" would give no package name of its own.
bool isPlainAppName(const QString &appName)
{
    return !appName.isEmpty() && appName != QLatin1String(".") && appName != QLatin1String("..") &&
           hasOnlyPlainCharacters(appName) && !appName.contains(QLatin1String(".zip")) &&
           !isHalvynsOwnName(appName) && !isHalvynsOwnName(baseNameOf(appName));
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

QString appUsingFolder(const QVector<LocalVersionEntry> &entries, const QString &appName,
                       const QString &folder)
{
    for (const LocalVersionEntry &entry : entries) {
        if (entry.appName != appName && !entry.appInstallPath.isEmpty() &&
            (isSameOrInside(folder, entry.appInstallPath) ||
             isSameOrInside(entry.appInstallPath, folder))) {
            return entry.appName;
        }
    }
    return QString();
}

bool isAllowedInstallFolder(const QString &folder)
{
    return isStrictlyInside(folder, applicationFolder());
}
