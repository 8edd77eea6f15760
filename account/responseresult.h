#pragma once

#include <QByteArray>

#include <functional>

// The transport outcome of one account web API request.
struct ResponseResult
{
    // QNetworkReply::NetworkError numbering; 0 means the exchange succeeded.
    int networkError = 0;
    // Every byte of the reply on success, otherwise the reply's error text in UTF-8.
    QByteArray body;
};

// Hands a request's outcome to its caller: called once, from the event loop, never from
// inside the call that sent the request.
using ResultCallback = std::function<void(const ResponseResult &)>;
