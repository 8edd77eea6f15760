#pragma once

#include <QHostAddress>
#include <QString>

// The process at the far end of a loopback TCP connection, as far as the system tells it.
struct PeerProcess
{
    enum class User
    {
        // The connection could not be traced to a socket owner.
        Unknown,
        Same,
        Other,
    };

    User user = User::Unknown;
    // 0 and empty while no process holding the peer's socket could be seen.
    qint64 pid = 0;
    QString executable;
};

// Finds who holds the other end of a connection that reached Halvyn over loopback: the
// user it runs under and its executable. Linux reads /proc; Windows would ask the TCP table
// (GetExtendedTcpTable) for the owning process.
class PeerProcessFinder
{
public:
    virtual ~PeerProcessFinder();

    // peerAddress:peerPort is the far end's address as Halvyn's socket sees it, and
    // localAddress:localPort Halvyn's own end of the same connection.
    virtual PeerProcess find(const QHostAddress &peerAddress, quint16 peerPort,
                             const QHostAddress &localAddress, quint16 localPort) const = 0;

    static PeerProcessFinder &current();
    // Tests substitute a fake; nullptr restores the real finder. The caller keeps ownership.
    static void setCurrent(PeerProcessFinder *finder);
};
