/*
 * Opens a WebSocket to a fixed local port when constructed, and sends the stored text once the
 * connected signal fires. Destruction closes the socket whether or not the text went out.
 */
#include "senderrormessage.h"

#include <QUrl>

SendErrorMessage::SendErrorMessage(const QString &message) : m_message(message)
{
    connect(&m_socket, &QWebSocket::connected, this, &SendErrorMessage::WebSocketHasNewConnection);
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:39847")));
}

SendErrorMessage::~SendErrorMessage()
{
    m_socket.close();
}

void SendErrorMessage::WebSocketHasNewConnection()
{
    m_socket.sendTextMessage(m_message);
}
