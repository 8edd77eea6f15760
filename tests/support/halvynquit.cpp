/*
 * Asks Halvyn over a WebSocket to quit, then runs a local event loop until the process finishes or
 * timeoutMs passes. If it is still running after that, it is killed.
 */
#include "halvynquit.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <cstdio>

void quitHalvyn(QProcess &halvyn, int timeoutMs)
{
    QEventLoop loop;
    QWebSocket client;
    QObject::connect(&client, &QWebSocket::connected, [&client] {
        client.sendTextMessage(QStringLiteral(R"({"classKey":255,"UUID":"bench"})"));
    });
    QObject::connect(&halvyn, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:39847")));
    loop.exec();
    // The loop ends on either the finished signal or the timer, and only the process state tells
    // which of the two fired.
    if (halvyn.state() != QProcess::NotRunning) {
        std::fprintf(stderr, "Halvyn did not quit; killing it\n");
        halvyn.kill();
        halvyn.waitForFinished();
    }
}
