#pragma once

#include "zorvanetworkserverrequestdata.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QThread;
class ZorvaNetworkServer;

// One download worker: a thread of its own runs the transfer and the file writes, and this
// object on the main thread hands it its request and knows whether it is busy.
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
    // could start; error 3 and the retries of a transfer leave it busy.
    bool isBusy() const;

signals:
    // The transfer's own reports, arriving from the worker's thread.
    void ZorvaDownloadThreadPercent(QString appName, QString updateUUID, qint64 received,
                                    qint64 total);
    // digest: the package's MD5, computed while it arrived; empty unless resultCode is 0.
    void ZorvaDownloadThreadFinish(QString appName, QString updateUUID, int resultCode,
                                   QString digest);
    void ZorvaDownloadThreadError(QString appName, QString updateUUID, int error);
    void ZorvaDownloadThreadResumable(QString appName, QString updateUUID, QString validator);

private slots:
    void OnDownloadFinish(QString appName, QString updateUUID, int resultCode, QString digest);
    void OnDownloadError(QString appName, QString updateUUID, int error);

private:
    std::unique_ptr<QThread> m_thread;
    // Lives on m_thread and is deleted there when the thread's loop ends; the destructor
    // deletes it only when the thread never ran.
    QPointer<ZorvaNetworkServer> m_server;
    bool m_idle = true;
};
