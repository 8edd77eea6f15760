#pragma once

#include <QByteArray>
#include <QUrl>

// How one package answer ended, as a transfer sees it.
struct PackageFetchOutcome
{
    bool direct = false; // fetched on a socket of its own, not through Qt's network access
    int finishedCount = 0;
    int error = -1;
    int status = 0;
    QByteArray body;
    QByteArray etag;
};

// Sends the next package requests straight on a socket or through Qt's network access,
// keeping the other transfer limits as they are.
void fetchDirectly(bool direct);

// Fetches url the way a transfer does, directly or through Qt's network access, reading every
// piece as it is announced; waits at most timeoutMs for the finish.
PackageFetchOutcome fetchPackage(const QUrl &url, bool direct, int timeoutMs,
                                 const QByteArray &range = QByteArray());
