#pragma once

#include "zorvanetworkserverrequestdata.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class DownloadThreadManager;
class QThread;
class ZorvaNetworkServer;

// One download worker: a thread of its own runs the transfer and the file writes, and this
// facade on the main thread relays the reports.
class ZorvaDownloadThread : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ZorvaDownloadThread)

public:
    ZorvaDownloadThread();
    ~ZorvaDownloadThread() override;

    // Hands a transfer to the worker's thread. A busy worker refuses (false), so that two
    // transfers never share one reply and output file.
    bool startDownload(const ZorvaNetworkServerRequestData &request);
    // Busy from startDownload until the finish report, or until error 2 when no transfer
    // could start; error 3 leaves it busy, because its transfer goes on.
    bool isBusy() const;

signals:
    void ZorvaDownloadThreadPercent(QString downloadUUID, qint64 received, qint64 total);
    void ZorvaDownloadThreadFinish(QString downloadUUID, int resultCode);
    void ZorvaDownloadThreadError(QString downloadUUID, int error);
    // Part of the worker's published signal set; nothing emits it.
    void OnStartDownload(ZorvaNetworkServerRequestData requestData);

private slots:
    void OnDownloadPercent(QString downloadUUID, qint64 received, qint64 total);
    void OnDownloadFinish(QString downloadUUID, int resultCode);
    void OnDownloadError(QString downloadUUID, int error);

private:
    std::unique_ptr<QThread> m_thread;
    // Lives on m_thread and is deleted there when the thread's loop ends; the destructor
    // deletes it only when the thread never ran.
    QPointer<ZorvaNetworkServer> m_server;
    std::unique_ptr<DownloadThreadManager> m_relay;
    bool m_idle = true;
};
