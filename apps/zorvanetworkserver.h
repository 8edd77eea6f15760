#pragma once

#include "diskspacewatch.h"
#include "packagefile.h"
#include "packageresume.h"
#include "zorvanetworkserverrequestdata.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class PackageReply;
class QTimer;

// Fetches one package at a time over HTTP(S) into its package file, and tries again after a
// stall or a passing failure. Lives on a download worker's thread; its reports reach the main
// thread through queued connections.
class ZorvaNetworkServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ZorvaNetworkServer)

public:
    // Codes of ZorvaNetworkServerError.
    enum Error
    {
        OutputFileError = 2, // the output file cannot be opened; no request was sent
        NoContentLength = 3, // the server gave no length; the transfer goes on
    };
    // The finish code of a package that could not be written whole: a write failed, or the
    // disk has too little free space for it. The same number as OutputFileError, so the
    // front end reads both as "not written on disk".
    static constexpr int PackageNotWritten = 2;

    ZorvaNetworkServer();
    ~ZorvaNetworkServer() override;

signals:
    // received never goes backwards within one transfer, whatever its retries do.
    void ZorvaNetworkServerDownloadPercent(QString appName, QString updateUUID, qint64 received,
                                           qint64 total);
    // digest: the package's MD5 in lower-case hexadecimal, empty unless resultCode is 0.
    void ZorvaNetworkServerDownloadFinish(QString appName, QString updateUUID, int resultCode,
                                          QString digest);
    void ZorvaNetworkServerError(QString appName, QString updateUUID, int error);
    // The server named the package's version (ETag or Last-Modified): a later run can resume it.
    void ZorvaNetworkServerResumable(QString appName, QString updateUUID, QString validator);

public slots:
    void ZorvaNetworkServerStartDownload(ZorvaNetworkServerRequestData requestData);

private slots:
    void OnReplyFinished();
    void OnCurrentReadyRead();
    void OnWatchdog();
    void OnRetryDue();

private:
    bool openPackage();
    void sendRequest();
    bool acceptResponse();
    bool startOver();
    bool appendAvailable();
    void reportProgress();
    void abortWith(int errorNumber);
    // How the attempt whose reply has finished ended: 0 or an error number.
    int attemptResult();
    void finishTransfer(int errorNumber);

    ZorvaNetworkServerRequestData m_request;
    PackageReply *m_reply = nullptr;        // child of this server; released after its finish
    QNetworkAccessManager *m_accessManager; // child of this server
    QTimer *m_watchdog;                     // child of this server
    QTimer *m_retryTimer;                   // child of this server
    PackageFile m_package;
    DiskSpaceWatch m_diskSpace;
    PackageResume m_resume;
    QElapsedTimer m_sinceLastByte;
    QElapsedTimer m_sinceReport;
    qint64 m_length = -1;  // the whole package's length; -1 while unknown
    qint64 m_reported = 0; // the highest progress reported
    int m_retriesDone = 0;
    int m_abortReason = 0; // why this server cut the reply off; 0: it did not
    bool m_responseAccepted = false;
};
