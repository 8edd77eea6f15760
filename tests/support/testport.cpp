/*
 * Binds port 0 once so the system picks a free port, then returns that one.
 */
#include "testport.h"

#include <QHostAddress>
#include <QTcpServer>

quint16 testServerPort()
{
    static const quint16 port = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }();
    return port;
}
