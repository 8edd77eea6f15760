/*
 * Tells whether a given process holds a listening TCP socket on a port. On Linux it reads the
 * inodes of the sockets listening on that port from /proc/net/tcp and tcp6. It then looks for one
 * of those inodes among the links in /proc/<pid>/fd. On other systems it only tries to connect to
 * the port on the local host, waiting up to 100 ms.
 */
#include "listeningprocess.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSet>
#include <QTcpSocket>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_LINUX
namespace {

// The inodes of the sockets listening on the port, from the kernel's socket tables.
QSet<QByteArray> listeningInodes(quint16 port)
{
    // The tables write the local port as four upper-case hex digits after a colon, so port 8080
    // becomes ":1F90" and port 80 becomes ":0050".
    const QByteArray portField =
        ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QSet<QByteArray> inodes;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The first line holds the column headings.
        file.readLine();
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // local address, state 0A (listening), inode
            if (fields.size() > 9 && fields.at(1).endsWith(portField) && fields.at(3) == "0A")
                inodes.insert(fields.at(9));
        }
    }
    return inodes;
}

} // namespace

bool listensOnPort(qint64 processId, quint16 port)
{
    const QSet<QByteArray> inodes = listeningInodes(port);
    // If nothing listens on the port, no fd folder needs to be read.
    if (inodes.isEmpty())
        return false;
    const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(processId);
    // A socket link points to no real file, so it counts as a System entry; Files alone would miss
    // it. If the fd folder cannot be read, the list is empty and the result is false.
    for (const QString &name : QDir(fdFolder).entryList(QDir::Files | QDir::System)) {
        std::error_code error;
        const std::string target =
            std::filesystem::read_symlink(
                QFile::encodeName(fdFolder + QLatin1Char('/') + name).toStdString(), error)
                .string();
        const QByteArray text = QByteArray::fromStdString(target);
        // A socket link reads "socket:[12345]". Dropping the 8-character prefix and the closing
        // bracket leaves "12345", which is compared with the table's inode field.
        if (!error && text.startsWith("socket:[") && inodes.contains(text.mid(8, text.size() - 9)))
            return true;
    }
    return false;
}
#else
bool listensOnPort(qint64, quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    // The wait is capped at 100 ms; a refused or slow connection gives false.
    return probe.waitForConnected(100);
}
#endif
