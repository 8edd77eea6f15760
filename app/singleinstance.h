#pragma once

#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QWidget;

// One primary process per user for an id. The first process to start holds the id for its
// whole life and listens for messages from later starts, which only talk to it.
//
// The lock file and the local socket lie in the user's runtime folder ($XDG_RUNTIME_DIR, else
// the temporary folder) and are named after the id and the user id. A lock left behind by a
// primary that crashed is taken over, and so is its socket file.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SingleInstance)

public:
    explicit SingleInstance(const QString &id, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when another process holds the id; otherwise this process holds it from now on.
    bool isRunning() const { return m_isRunning; }
    // Delivers message to the primary. Each step (connect, write, acknowledgement) waits at
    // most timeoutMs; false when one of them fails.
    bool sendMessage(const QString &message, int timeoutMs);
    // With activateOnMessage, every message received un-minimises, raises and activates the
    // window. It never shows a hidden window.
    void setActivationWindow(QWidget *window, bool activateOnMessage = true);

    QString socketPath() const { return m_socketPath; }

signals:
    void messageReceived(const QString &message);

private slots:
    void activateWindow();
    void onNewConnection();

private:
    bool takeId();
    void listen();
    void readMessages(QLocalSocket *socket);

    QString m_socketPath;
    QLockFile m_lock;
    // Only in the primary; its sockets are its children.
    std::unique_ptr<QLocalServer> m_server;
    QPointer<QWidget> m_window;
    bool m_isRunning = false;
};
