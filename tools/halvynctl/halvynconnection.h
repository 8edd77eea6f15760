#pragma once

#include "exitstatus.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QWebSocket>

// halvynctl's WebSocket to Halvyn on 127.0.0.1: opens it within a time limit and turns every
// way it can fail into one sentence and an exit status.
class HalvynConnection : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(HalvynConnection)

public:
    explicit HalvynConnection(quint16 port, QObject *parent = nullptr);

    void open(int timeoutMs);
    void send(const QString &message);
    // Closes without reporting a failure, for commands that are done.
    void close();

signals:
    void opened();
    void messageReceived(const QJsonObject &message);
    void failed(ExitStatus status, const QString &reason);

private:
    void onError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void failBeforeOpen();
    void onTextMessage(const QString &text);
    void fail(ExitStatus status, const QString &reason);
    QString address() const;

    quint16 m_port;
    QWebSocket m_socket;
    QTimer m_openTimer;
    bool m_isOpen = false;
    bool m_closing = false;
};
