/*
 * Decides whether this process is the primary one by trying a lock file without waiting. The
 * primary listens on a local socket that only the same user may reach. A later start connects,
 * sends one length-prefixed UTF-8 message and waits for a one-byte acknowledgement. The primary
 * reads frames as bytes arrive, acknowledges each one and emits messageReceived, which can be
 * wired to raise the activation window.
 */
#include "singleinstance.h"

#include "halvyninstance.h"

#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <QtEndian>

namespace {

// A message is a 32-bit big-endian length and that many UTF-8 bytes, answered by one byte.
constexpr int lengthBytes = 4;
// Messages longer than this make the primary drop the connection instead of buffering them.
constexpr quint32 maximumMessageBytes = 64 * 1024;
constexpr char acknowledgement = '\x06';

// For "hi" this gives the bytes 00 00 00 02 followed by 'h' and 'i'. The length counts UTF-8
// bytes, not characters.
QByteArray frame(const QString &message)
{
    const QByteArray text = message.toUtf8();
    QByteArray bytes(lengthBytes, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(text.size()), bytes.data());
    return bytes + text;
}

} // namespace

SingleInstance::SingleInstance(const QString &id, QObject *parent)
    : QObject(parent), m_socketPath(instanceBasePath(id) + QLatin1String(".socket")),
      m_lock(instanceBasePath(id) + QLatin1String(".lock"))
{
    // Only a dead owner makes a lock stale, however long a primary has been running.
    m_lock.setStaleLockTime(0);
    // Only the process that took the id listens, so a later start never removes or replaces the
    // primary's socket.
    m_isRunning = !takeId();
    if (!m_isRunning)
        listen();
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::sendMessage(const QString &message, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // The result of the write wait is not checked; only the acknowledgement read below decides
    // success.
    socket.write(frame(message));
    socket.waitForBytesWritten(timeoutMs);
    if (!socket.waitForReadyRead(timeoutMs))
        return false;
    // No byte, or any byte other than the acknowledgement, counts as failure.
    return socket.read(1) == QByteArray(1, acknowledgement);
}

void SingleInstance::setActivationWindow(QWidget *window, bool activateOnMessage)
{
    m_window = window;
    // UniqueConnection stops repeated calls from activating the window more than once per message.
    if (activateOnMessage)
        connect(this, &SingleInstance::messageReceived, this, &SingleInstance::activateWindow,
                Qt::UniqueConnection);
    else
        disconnect(this, &SingleInstance::messageReceived, this, &SingleInstance::activateWindow);
}

void SingleInstance::activateWindow()
{
    if (!m_window)
        return;
    // Clears only the minimised flag, so a maximised window stays maximised.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->raise();
    m_window->activateWindow();
}

void SingleInstance::onNewConnection()
{
    // Takes every pending connection, since one newConnection signal can stand for several.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessages(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

bool SingleInstance::takeId()
{
    if (m_lock.tryLock(0))
        return true;
    // Only this error means another process holds the lock. Any other error falls through and
    // makes this process primary.
    if (m_lock.error() == QLockFile::LockFailedError)
        return false;
    // Without a usable lock no start could ever serve; this one serves and says why.
    qDebug() << "could not take the single-instance lock " << m_lock.error();
    return true;
}

void SingleInstance::listen()
{
    // A socket file left by a crashed primary would make the listen fail; the lock shows that
    // nobody else uses it.
    QLocalServer::removeServer(m_socketPath);
    m_server = std::make_unique<QLocalServer>();
    // Restricts the socket to the current user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!m_server->listen(m_socketPath))
        qDebug() << "could not listen for other instances " << m_socketPath
                 << m_server->errorString();
}

void SingleInstance::readMessages(QLocalSocket *socket)
{
    // Loops because one read may hold several frames. A frame that is still partial stays buffered
    // until the next readyRead.
    while (socket->bytesAvailable() >= lengthBytes) {
        // peek leaves the prefix unread, so an incomplete frame can be examined again later.
        const quint32 length = qFromBigEndian<quint32>(socket->peek(lengthBytes).constData());
        if (length > maximumMessageBytes) {
            qDebug() << "instance message too long " << length;
            socket->abort();
            return;
        }
        // A 10-byte message needs 14 bytes available, counting the 4-byte prefix.
        if (socket->bytesAvailable() < lengthBytes + qint64(length))
            return;
        socket->skip(lengthBytes);
        const QString message = QString::fromUtf8(socket->read(length));
        socket->write(&acknowledgement, 1);
        qDebug() << "message from another instance " << message;
        emit messageReceived(message);
    }
}
