#pragma once

#include "zorvanetworkserverrequestdata.h"

#include <QObject>
#include <QString>
#include <memory>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

// Fetches one package at a time over HTTP(S) and streams it to disk. Lives on a download
// worker's thread; its reports reach the main thread through queued connections.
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

    ZorvaNetworkServer();
    ~ZorvaNetworkServer() override;

signals:
    void ZorvaNetworkServerDownloadPercent(QString appName, QString updateUUID, qint64 received,
                                           qint64 total);
    void ZorvaNetworkServerDownloadFinish(QString appName, QString updateUUID, int resultCode);
    void ZorvaNetworkServerError(QString appName, QString updateUUID, int error);

public slots:
    void ZorvaNetworkServerStartDownload(ZorvaNetworkServerRequestData requestData);

private slots:
    void OnUpdateProgress(qint64 received, qint64 total);
    void OnReplyFinished();
    void OnCurrentReadyRead();

private:
    bool openOutputFile(const QString &filePath);
    bool appendAvailable();
    void finishTransfer(int errorNumber);

    ZorvaNetworkServerRequestData m_request;
    QNetworkReply *m_reply = nullptr;       // child of m_accessManager; released after its finish
    QNetworkAccessManager *m_accessManager; // child of this server
    std::unique_ptr<QFile> m_outputFile;
    // Carries the package from the reply to the file. Left uninitialised, so that an idle
    // worker holds no memory for it.
    std::unique_ptr<char[]> m_chunk;
    bool m_writeFailed = false;
};
