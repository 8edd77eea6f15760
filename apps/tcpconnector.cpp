/*
 * Connects a TCP socket by hand on the owning thread's event loop. start either queues an attempt
 * on a literal address or asks QHostInfo for the host's addresses. connectNext then opens a
 * non-blocking socket for each address in turn; a write notifier hands the outcome to onWritable,
 * which either moves on to the next address or marks the connector connected. Once no address is
 * left, the last errno becomes the failed signal's QNetworkReply number and text. takeSocket gives
 * the descriptor away only after connected.
 */
#include "tcpconnector.h"

#include <QHostInfo>
#include <QNetworkReply>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// ECONNREFUSED and ETIMEDOUT keep their meaning; every other errno becomes UnknownNetworkError,
// which isTransientFailure counts as worth retrying.
int networkErrorOf(int errorNumber)
{
    switch (errorNumber) {
    case ECONNREFUSED:
        return QNetworkReply::ConnectionRefusedError;
    case ETIMEDOUT:
        return QNetworkReply::TimeoutError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// storage is zeroed first so that fields left unset here are zero; any address that is not IPv4 is
// written as IPv6.
socklen_t socketAddress(const QHostAddress &address, quint16 port, sockaddr_storage *storage)
{
    *storage = sockaddr_storage{};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *ipv4 = reinterpret_cast<sockaddr_in *>(storage);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        ipv4->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof(sockaddr_in);
    }
    auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(storage);
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(&ipv6->sin6_addr, bytes.c, sizeof(bytes.c));
    // A link-local address names its interface by number or by name.
    bool numbered = false;
    // A numeric scope such as "2" is used as it is; a name such as "eth0" is looked up, and
    // if_nametoindex gives 0 for an unknown name, leaving the scope unset.
    ipv6->sin6_scope_id = address.scopeId().toUInt(&numbered);
    if (!numbered && !address.scopeId().isEmpty()) {
        ipv6->sin6_scope_id = if_nametoindex(address.scopeId().toLocal8Bit().constData());
    }
    return sizeof(sockaddr_in6);
}

} // namespace

TcpConnector::TcpConnector(QObject *parent) : QObject(parent)
{}

TcpConnector::~TcpConnector()
{
    closeSocket();
}

void TcpConnector::start(const QString &host, quint16 port)
{
    m_port = port;
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        m_addresses.append(literal);
        // Reported from the event loop, as after a lookup: the caller has connected by then.
        QMetaObject::invokeMethod(this, &TcpConnector::connectNext, Qt::QueuedConnection);
        return;
    }
    QHostInfo::lookupHost(host, this, &TcpConnector::onLookedUp);
}

// Clearing m_fd keeps the destructor's closeSocket from closing a socket that now has another
// owner.
int TcpConnector::takeSocket()
{
    if (!m_connected) {
        return -1;
    }
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void TcpConnector::onLookedUp(const QHostInfo &info)
{
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        emit failed(QNetworkReply::HostNotFoundError, info.errorString());
        return;
    }
    m_addresses = info.addresses();
    connectNext();
}

void TcpConnector::connectNext()
{
    // The previous attempt's socket and notifier go first; addresses are taken from the front, so
    // each one is tried once.
    closeSocket();
    while (!m_addresses.isEmpty()) {
        sockaddr_storage storage;
        const socklen_t length = socketAddress(m_addresses.takeFirst(), m_port, &storage);
        m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            m_lastError = errno;
            continue;
        }
        // A non-blocking connect normally gives EINPROGRESS; either way the result is read once
        // the socket turns writable.
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&storage), length) == 0 ||
            errno == EINPROGRESS) {
            m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &TcpConnector::onWritable);
            return;
        }
        m_lastError = errno;
        closeSocket();
    }
    emit failed(networkErrorOf(m_lastError), QString::fromLocal8Bit(strerror(m_lastError)));
}

void TcpConnector::onWritable()
{
    int socketError = 0;
    socklen_t length = sizeof(socketError);
    // Writability alone is not success: SO_ERROR holds the connect's result, and a failing
    // getsockopt counts as that failure.
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0) {
        socketError = errno;
    }
    if (socketError != 0) {
        m_lastError = socketError;
        connectNext();
        return;
    }
    // Retired before the signal, since a writable socket would keep the notifier firing and a
    // handler may take the socket at once.
    retireNotifier(m_notifier);
    m_connected = true;
    emit connected();
}

void TcpConnector::closeSocket()
{
    retireNotifier(m_notifier);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// notifier may be the one whose activated signal is running; deleteLater waits for the event loop,
// and disabling it stops activations in between.
void retireNotifier(QSocketNotifier *&notifier)
{
    if (!notifier) {
        return;
    }
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}
