#pragma once

#include "peerprocessfinder.h"

#include <QString>

// Traces a loopback connection through Linux's /proc: net/tcp and net/tcp6 give the peer
// socket's owner and inode, and the "socket:[inode]" link among a process's open files names
// the process that holds it.
class ProcPeerProcessFinder : public PeerProcessFinder
{
public:
    // procRoot and the user id let tests trace connections through a tree of their own.
    ProcPeerProcessFinder();
    ProcPeerProcessFinder(const QString &procRoot, uint ownUserId);

    PeerProcess find(const QHostAddress &peerAddress, quint16 peerPort,
                     const QHostAddress &localAddress, quint16 localPort) const override;

private:
    struct SocketEntry
    {
        bool found = false;
        uint userId = 0;
        quint64 inode = 0;
    };

    SocketEntry findSocket(const QHostAddress &peerAddress, quint16 peerPort,
                           const QHostAddress &localAddress, quint16 localPort) const;
    qint64 findHolder(quint64 inode) const;

    QString m_procRoot;
    uint m_ownUserId = 0;
};
