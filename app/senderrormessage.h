#pragma once

#include <QObject>
#include <QString>
#include <QWebSocket>

// One-shot notice from a second start: connects to the running instance's WebSocket server
// and sends one text once connected. It only makes progress while an event loop runs; a
// failed or unfinished connection sends nothing and reports nothing.
class SendErrorMessage : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SendErrorMessage)

public:
    explicit SendErrorMessage(const QString &message);
    ~SendErrorMessage() override;

private slots:
    void WebSocketHasNewConnection();

private:
    QWebSocket m_socket;
    QString m_message;
};
