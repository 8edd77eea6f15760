#pragma once

#include "zorvanetworkserverrequestdata.h"

#include <QObject>

// Lives on the main thread; its signal carries a request into a worker's thread through a
// queued connection.
class DownloadThreadManager : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadThreadManager)

public:
    DownloadThreadManager() = default;

signals:
    void StartDownloadFile(ZorvaNetworkServerRequestData requestData);
};
