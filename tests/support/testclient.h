#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWebSocket>

// A front end as Halvyn meets it: a real WebSocket client on the test's own port
// (testServerPort()), or on the given one, that keeps every message it gets, parsed, in
// arrival order.
class TestClient
{
    Q_DISABLE_COPY(TestClient)

public:
    static constexpr int DefaultTimeoutMs = 10000;

    TestClient();
    // For a Halvyn executable, which listens on the front end's port.
    explicit TestClient(quint16 port);

    QWebSocket &socket() { return m_socket; }
    bool waitConnected();

    void send(const QJsonObject &request);
    void sendText(const QString &text);

    const QList<QJsonObject> &received() const { return m_received; }
    QList<QJsonObject> ofKind(int classKey) const;
    // Messages of that kind for that UUID, in arrival order.
    QList<QJsonObject> about(int classKey, const QString &UUID) const;
    // Where the first message of that kind and UUID at or after from arrived, -1 while
    // there is none.
    int indexOf(int classKey, const QString &UUID, int from = 0) const;

    // The first message of that kind and UUID, waiting for it; a "failure" object, which no
    // expected message equals, when none comes.
    QJsonObject waitFor(int classKey, const QString &UUID, int timeoutMs = DefaultTimeoutMs);
    QJsonObject ask(const QJsonObject &request, int answerKind, const QString &answerUUID);

    // Everything that arrives after the request and before the answer to a language request
    // sent right behind it: the server handles one client's messages in order, so nothing
    // can still be on its way.
    QList<QJsonObject> answersTo(const QJsonObject &request);
    QList<QJsonObject> answersTo(const QString &text);

private:
    QWebSocket m_socket;
    QList<QJsonObject> m_received;
};
