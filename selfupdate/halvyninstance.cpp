/*
 * Builds the per-user base path of the single-instance lock and socket as <runtime
 * folder>/<id>-<user key>.
 */
#include "halvyninstance.h"

#include <QDir>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

QString runtimeFolder()
{
    // Qt's runtime location is used only when XDG_RUNTIME_DIR is set and Qt returns a folder;
    // otherwise the temporary folder is used.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!folder.isEmpty())
            return folder;
    }
    return QDir::tempPath();
}

QString userKey()
{
#ifdef Q_OS_UNIX
    // The numeric user id keeps two users of one temporary folder from sharing a lock.
    return QString::number(::getuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

} // namespace

QString halvynInstanceId()
{
    return QStringLiteral("ZorvaQuellanHubProgram");
}

QString instanceBasePath(const QString &id)
{
    return runtimeFolder() + QLatin1Char('/') + id + QLatin1Char('-') + userKey();
}
