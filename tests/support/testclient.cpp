/*
 * Wraps a QWebSocket that appends each received text message to m_received, parsed. The query
 * methods scan that list by classKey and UUID, and the waiting methods spin the event loop through
 * QTest::qWaitFor until a match arrives. answersTo follows a request with a sentinel request to
 * cut out exactly the messages between them.
 */
#include "testclient.h"

#include "testport.h"

#include <QJsonDocument>
#include <QTest>
#include <QUrl>

TestClient::TestClient() : TestClient(testServerPort())
{}

TestClient::TestClient(quint16 port)
{
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
        // Text that is not a JSON object is still appended, as an empty object, so indexes count
        // every message.
        m_received.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
}

bool TestClient::waitConnected()
{
    return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                           DefaultTimeoutMs);
}

void TestClient::send(const QJsonObject &request)
{
    sendText(QString::fromUtf8(QJsonDocument(request).toJson()));
}

void TestClient::sendText(const QString &text)
{
    m_socket.sendTextMessage(text);
}

QList<QJsonObject> TestClient::ofKind(int classKey) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &message : m_received) {
        if (message.value(QLatin1String("classKey")).toInt() == classKey)
            found.append(message);
    }
    return found;
}

QList<QJsonObject> TestClient::about(int classKey, const QString &UUID) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &message : ofKind(classKey)) {
        // The UUID is compared as a JSON value, so a non-string UUID never matches.
        if (message.value(QLatin1String("UUID")) == UUID)
            found.append(message);
    }
    return found;
}

int TestClient::indexOf(int classKey, const QString &UUID, int from) const
{
    for (int i = from; i < m_received.size(); ++i) {
        const QJsonObject &message = m_received.at(i);
        if (message.value(QLatin1String("classKey")).toInt() == classKey &&
            message.value(QLatin1String("UUID")) == UUID) {
            return i;
        }
    }
    return -1;
}

QJsonObject TestClient::waitFor(int classKey, const QString &UUID, int timeoutMs)
{
    // The wait's result is not kept, so after success the index is looked up a second time.
    if (!QTest::qWaitFor([&] { return indexOf(classKey, UUID) >= 0; }, timeoutMs))
        return {{"failure", QString("nothing of kind %1 for %2").arg(classKey).arg(UUID)}};
    return m_received.at(indexOf(classKey, UUID));
}

QJsonObject TestClient::ask(const QJsonObject &request, int answerKind, const QString &answerUUID)
{
    send(request);
    return waitFor(answerKind, answerUUID);
}

QList<QJsonObject> TestClient::answersTo(const QJsonObject &request)
{
    return answersTo(QString::fromUtf8(QJsonDocument(request).toJson()));
}

QList<QJsonObject> TestClient::answersTo(const QString &text)
{
    const int start = m_received.size();
    sendText(text);
    send({{"classKey", 27}, {"UUID", "sentinel"}});
    // Searched from start on: every client also gets the sentinel answers of the others.
    const auto sentinelIndex = [this, start] {
        return indexOf(27, QStringLiteral("sentinel"), start);
    };
    if (!QTest::qWaitFor([&] { return sentinelIndex() >= 0; }, DefaultTimeoutMs))
        return {{{"failure", "no answer to the sentinel"}}};
    // With start 3 and the sentinel answer at 7, the answers returned are messages 3 to 6.
    const int end = sentinelIndex();
    const QList<QJsonObject> answers = m_received.mid(start, end - start);
    // Removing this sentinel answer keeps a later answersTo from stopping at it. The sentinel
    // answers meant for other clients stay in the list, so the search must begin at start.
    m_received.removeAt(end);
    return answers;
}
