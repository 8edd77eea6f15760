#include "frontendstandin.h"

#include "atomicwrite.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QUrl>

FrontEndStandIn::FrontEndStandIn(const QString &folder)
    : m_folder(folder), m_receivedLog(folder + QLatin1Char('/') + receivedLogName)
{
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &FrontEndStandIn::onTextMessage);
    connect(&m_socket, &QWebSocket::disconnected, qApp, &QCoreApplication::quit);
    connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &FrontEndStandIn::onError);
}

bool FrontEndStandIn::start()
{
    if (!m_receivedLog.open(QIODevice::WriteOnly | QIODevice::Append) || !writeStartedMarker()) {
        QTextStream(stderr) << "front-end stand-in cannot write in " << m_folder << '\n';
        return false;
    }
    // Library tests run Halvyn's channel on a port of their own and pass it on here.
    const QString port = qEnvironmentVariable("FRONTEND_STANDIN_PORT", QStringLiteral("39847"));
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:") + port));
    return true;
}

void FrontEndStandIn::onTextMessage(const QString &message)
{
    // One line per message, whatever its layout, so that tests can count them.
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    // Valid JSON is rewritten compactly, so a document spread over several lines still takes one;
    // anything else is logged as it came.
    m_receivedLog.write(document.isNull() ? message.toUtf8()
                                          : document.toJson(QJsonDocument::Compact));
    m_receivedLog.write("\n");
    // Flushed after each message so the file is complete up to the latest message while the
    // process still runs.
    m_receivedLog.flush();
    // A non-object or a missing classKey reads as 0, so only an object whose classKey is 255
    // closes the socket, and the disconnected signal then quits.
    if (document.object().value(QLatin1String("classKey")).toInt() == 255)
        m_socket.close();
}

void FrontEndStandIn::onError(QAbstractSocket::SocketError)
{
    QTextStream(stderr) << "front-end stand-in: " << m_socket.errorString() << '\n';
    QCoreApplication::exit(1);
}

bool FrontEndStandIn::writeStartedMarker() const
{
    return bool(writeFileAtomically(m_folder + QLatin1Char('/') + startedMarkerName,
                                    QByteArray::number(QCoreApplication::applicationPid())));
}
