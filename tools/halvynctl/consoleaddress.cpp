/*
 * Builds the console page's address from a page path, the token file of an application folder and
 * a port, and lists the folders of running processes of this user whose executable is named
 * Halvyn.
 */
#include "consoleaddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <unistd.h>

namespace {

const QString tokenFileName = QStringLiteral("console-token");
const QString halvynName = QStringLiteral("Halvyn");
constexpr quint16 defaultPort = 39847;

} // namespace

ConsoleAddress consoleAddress(const QString &pagePath, const QString &appFolder, quint16 port)
{
    ConsoleAddress result;
    result.tokenFile = QDir(appFolder).absoluteFilePath(tokenFileName);
    QFile file(result.tokenFile);
    QString token;
    // An unreadable token file leaves the token empty and sets note; the address is still built.
    if (file.open(QIODevice::ReadOnly))
        token = QString::fromUtf8(file.readAll()).trimmed();
    else
        result.note = QStringLiteral("%1 cannot be read (%2); the address carries no token")
                          .arg(result.tokenFile, file.errorString());
    // "token=" stays even when empty: the page reads the fragment as name=value pairs.
    QByteArray fragment = "token=" + QUrl::toPercentEncoding(token);
    // The port is added only when it differs from the default: port 40000 gives
    // "token=…&port=40000", port 39847 leaves "token=…" alone.
    if (port != defaultPort)
        fragment += "&port=" + QByteArray::number(port);
    // Made absolute first, so a relative page path works from any working directory.
    const QUrl page = QUrl::fromLocalFile(QFileInfo(pagePath).absoluteFilePath());
    result.address =
        page.toString(QUrl::FullyEncoded) + QLatin1Char('#') + QString::fromLatin1(fragment);
    return result;
}

QStringList runningHalvynFolders()
{
    QStringList folders;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        // Only numeric entries are processes; names such as "self" are skipped.
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        const QFileInfo process(proc.filePath(entry));
        if (process.ownerId() != ::getuid())
            continue;
        const QFileInfo executable(
            QFile::symLinkTarget(proc.filePath(entry + QStringLiteral("/exe"))));
        // Several processes started from one folder give that folder once.
        if (executable.fileName() == halvynName && !folders.contains(executable.absolutePath()))
            folders.append(executable.absolutePath());
    }
    return folders;
}
