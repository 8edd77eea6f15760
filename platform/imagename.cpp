/*
 * The check is case-sensitive and looks anywhere in the name: "a.exe.bak" is kept, "a" becomes
 * "a.exe".
 */
#include "imagename.h"

QString imageNameOf(const QString &name)
{
    if (name.contains(QLatin1String(".exe")))
        return name;
    return name + QLatin1String(".exe");
}
