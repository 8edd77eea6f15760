#pragma once

#include <QFile>
#include <QObject>
#include <QWebSocket>

// Stands in for the front end in tests: connects to Halvyn, records that it started and
// every message it receives in files next to its executable, and ends when Halvyn answers a
// quit request or the connection drops.
class FrontEndStandIn : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FrontEndStandIn)

public:
    // "frontend-started" holds the process id; "frontend-received.txt" one message per line.
    static constexpr const char *startedMarkerName = "frontend-started";
    static constexpr const char *receivedLogName = "frontend-received.txt";

    explicit FrontEndStandIn(const QString &folder);

    bool start();

private slots:
    void onTextMessage(const QString &message);
    void onError(QAbstractSocket::SocketError error);

private:
    bool writeStartedMarker() const;

    QString m_folder;
    QFile m_receivedLog;
    QWebSocket m_socket;
};
