/*
 * Traces a loopback connection to the process at its far end through /proc. find() first looks for
 * the peer's socket line in net/tcp, then net/tcp6: its local end must be the peer and its remote
 * end our own end. That line gives the owning user id and the inode. findHolder() then scans every
 * process's fd folder for a link to that inode, and the holder's executable is read last. A user
 * of Same or Other with pid 0 means the socket was found but no readable process holds it.
 */
#include "procpeerprocessfinder.h"

#include "procfiles.h"

#include <QDir>
#include <QtEndian>

#include <unistd.h>

namespace {

// Columns of a socket line in /proc/net/tcp and tcp6.
constexpr int localColumn = 1;
// Counted after spaces are collapsed, with column 0 the line's slot number; the header line fails
// endpoint parsing and is skipped.
constexpr int remoteColumn = 2;
constexpr int userColumn = 7;
constexpr int inodeColumn = 9;

// The kernel prints each 32-bit word of an address in the machine's own byte order.
bool parseAddress(const QByteArray &hex, QHostAddress &address)
{
    // Eight hex digits for IPv4, thirty-two for IPv6; any other length is not an address.
    if (hex.size() != 8 && hex.size() != 32)
        return false;
    quint8 bytes[16];
    for (int word = 0; word < hex.size() / 8; ++word) {
        bool valid = false;
        const quint32 printed = hex.mid(word * 8, 8).toUInt(&valid, 16);
        if (!valid)
            return false;
        // Stored back in the machine's order, the word's bytes are the address's bytes again.
        qToUnaligned(printed, bytes + word * 4);
    }
    // For IPv4 the restored bytes are in network order, so they are read big-endian into the
    // quint32 QHostAddress takes.
    if (hex.size() == 8)
        address.setAddress(qFromBigEndian<quint32>(bytes));
    else
        address.setAddress(bytes);
    return true;
}

bool parseEndpoint(const QByteArray &text, QHostAddress &address, quint16 &port)
{
    const int colon = text.indexOf(':');
    bool valid = false;
    // The port is hex too; a missing colon is caught by the colon > 0 test, whatever the port
    // parse gave.
    port = text.mid(colon + 1).toUShort(&valid, 16);
    return colon > 0 && valid && parseAddress(text.left(colon), address);
}

bool isSameEndpoint(const QHostAddress &address, quint16 port, const QHostAddress &wantedAddress,
                    quint16 wantedPort)
{
    // TolerantConversion lets an IPv4-mapped address in tcp6 match a plain IPv4 address and the
    // other way round.
    return port == wantedPort && address.isEqual(wantedAddress, QHostAddress::TolerantConversion);
}

} // namespace

ProcPeerProcessFinder::ProcPeerProcessFinder()
    : ProcPeerProcessFinder(QStringLiteral("/proc"), ::geteuid())
{}

ProcPeerProcessFinder::ProcPeerProcessFinder(const QString &procRoot, uint ownUserId)
    : m_procRoot(procRoot), m_ownUserId(ownUserId)
{}

PeerProcess ProcPeerProcessFinder::find(const QHostAddress &peerAddress, quint16 peerPort,
                                        const QHostAddress &localAddress, quint16 localPort) const
{
    PeerProcess peer;
    const SocketEntry socket = findSocket(peerAddress, peerPort, localAddress, localPort);
    if (!socket.found)
        return peer;
    // The user comes from the socket's owner, so it is known even when no holding process can be
    // seen.
    peer.user = socket.userId == m_ownUserId ? PeerProcess::User::Same : PeerProcess::User::Other;
    peer.pid = findHolder(socket.inode);
    if (peer.pid > 0)
        peer.executable = executableOf(m_procRoot + QLatin1Char('/') + QString::number(peer.pid));
    return peer;
}

ProcPeerProcessFinder::SocketEntry
ProcPeerProcessFinder::findSocket(const QHostAddress &peerAddress, quint16 peerPort,
                                  const QHostAddress &localAddress, quint16 localPort) const
{
    // The peer's own socket lists the peer as its local end and Halvyn as its remote end.
    for (const char *table : {"/net/tcp", "/net/tcp6"}) {
        const QList<QByteArray> lines = readProcFile(m_procRoot + QLatin1String(table)).split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> columns = line.simplified().split(' ');
            if (columns.size() <= inodeColumn)
                continue;
            QHostAddress local;
            QHostAddress remote;
            quint16 localEndPort = 0;
            quint16 remoteEndPort = 0;
            if (!parseEndpoint(columns.at(localColumn), local, localEndPort) ||
                !parseEndpoint(columns.at(remoteColumn), remote, remoteEndPort) ||
                !isSameEndpoint(local, localEndPort, peerAddress, peerPort) ||
                !isSameEndpoint(remote, remoteEndPort, localAddress, localPort))
                continue;
            SocketEntry entry;
            bool validUser = false;
            bool validInode = false;
            entry.userId = columns.at(userColumn).toUInt(&validUser);
            entry.inode = columns.at(inodeColumn).toULongLong(&validInode);
            // A matching line whose uid or inode does not parse ends the search as not found
            // instead of going on to later lines.
            entry.found = validUser && validInode;
            return entry;
        }
    }
    return {};
}

qint64 ProcPeerProcessFinder::findHolder(quint64 inode) const
{
    // An inode of 0 names no socket to look for, so the scan is skipped.
    if (inode == 0)
        return 0;
    const QString wanted = QStringLiteral("socket:[%1]").arg(inode);
    // The first process found holding the socket is returned; when several share it, such as after
    // a fork, the others are not reported.
    for (const qint64 pid : processIds(m_procRoot)) {
        const QString fdFolder =
            m_procRoot + QLatin1Char('/') + QString::number(pid) + QLatin1String("/fd");
        // Other users' descriptors are not readable unless Halvyn runs as root.
        const QStringList descriptors =
            QDir(fdFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &descriptor : descriptors) {
            if (readLinkTarget(fdFolder + QLatin1Char('/') + descriptor) == wanted)
                return pid;
        }
    }
    return 0;
}
