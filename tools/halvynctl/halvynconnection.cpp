#include "halvynconnection.h"

#include <QJsonDocument>
#include <QUrl>

HalvynConnection::HalvynConnection(quint16 port, QObject *parent) : QObject(parent), m_port(port)
{
    m_openTimer.setSingleShot(true);
    connect(&m_openTimer, &QTimer::timeout, this, [this] {
        fail(TimedOut,
             QStringLiteral("no answer from Halvyn on %1: it accepted no connection in time")
                 .arg(address()));
    });
    connect(&m_socket, &QWebSocket::connected, this, [this] {
        m_openTimer.stop();
        m_isOpen = true;
        emit opened();
    });
    connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &HalvynConnection::onError);
    connect(&m_socket, &QWebSocket::disconnected, this, &HalvynConnection::onDisconnected);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &HalvynConnection::onTextMessage);
}

void HalvynConnection::open(int timeoutMs)
{
    // The timer starts before the attempt so that a connection which never answers is also
    // bounded.
    m_openTimer.start(timeoutMs);
    m_socket.open(QUrl(QStringLiteral("ws://%1/").arg(address())));
}

void HalvynConnection::send(const QString &message)
{
    m_socket.sendTextMessage(message);
}

void HalvynConnection::close()
{
    m_closing = true;
    m_openTimer.stop();
    m_socket.close();
}

void HalvynConnection::onError(QAbstractSocket::SocketError)
{
    // Errors after the handshake are left to onDisconnected, which reports the drop once.
    if (!m_isOpen)
        failBeforeOpen();
}

void HalvynConnection::onDisconnected()
{
    if (m_closing)
        return;
    if (!m_isOpen) {
        failBeforeOpen();
        return;
    }
    QString reason = QStringLiteral("Halvyn closed the connection");
    // A normal close adds nothing; any other code is shown, e.g. 1001 adds " (close code 1001)".
    if (m_socket.closeCode() != QWebSocketProtocol::CloseCodeNormal)
        reason += QStringLiteral(" (close code %1)").arg(int(m_socket.closeCode()));
    if (!m_socket.closeReason().isEmpty())
        reason += QStringLiteral(": ") + m_socket.closeReason();
    fail(NoConnection, reason);
}

// The socket's error tells a port nobody listens on from a handshake that was turned down.
void HalvynConnection::failBeforeOpen()
{
    if (m_socket.error() == QAbstractSocket::ConnectionRefusedError) {
        fail(NoConnection,
             QStringLiteral("Halvyn is not running: nothing listens on %1").arg(address()));
        return;
    }
    fail(NoConnection, QStringLiteral("Halvyn refused the connection on %1: %2")
                           .arg(address(), m_socket.errorString()));
}

void HalvynConnection::onTextMessage(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // Invalid JSON and non-object documents are dropped without a word.
    if (document.isObject())
        emit messageReceived(document.object());
}

void HalvynConnection::fail(ExitStatus status, const QString &reason)
{
    if (m_closing)
        return;
    // Set before aborting, so any disconnected or error signal that follows finds m_closing and
    // reports nothing more.
    m_closing = true;
    m_openTimer.stop();
    m_socket.abort();
    emit failed(status, reason);
}

QString HalvynConnection::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}
