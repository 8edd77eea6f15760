#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QHostInfo;
class QSocketNotifier;

// Opens a TCP connection without blocking its thread: looks the host name up, then tries each
// of its addresses in turn. Reports once, connected or failed.
class TcpConnector : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TcpConnector)

public:
    explicit TcpConnector(QObject *parent);
    // Closes a socket that was not taken.
    ~TcpConnector() override;

    void start(const QString &host, quint16 port);
    // The connected, non-blocking socket, which the caller now owns; -1 before connected.
    int takeSocket();

signals:
    void connected();
    // networkError: a QNetworkReply::NetworkError number, as Qt's network access gives it.
    void failed(int networkError, const QString &text);

private:
    void onLookedUp(const QHostInfo &info);
    void connectNext();
    void onWritable();
    void closeSocket();

    QList<QHostAddress> m_addresses;
    quint16 m_port = 0;
    int m_fd = -1;
    int m_lastError = 0;
    bool m_connected = false;
    QSocketNotifier *m_notifier = nullptr; // child of this connector
};

// Stops a socket notifier and deletes it once the signal it may be emitting has returned;
// notifier is left null.
void retireNotifier(QSocketNotifier *&notifier);
