#include "zorvadownloadthread.h"

#include "downloadthreadmanager.h"
#include "zorvanetworkserver.h"

#include <QDebug>
#include <QThread>

ZorvaDownloadThread::ZorvaDownloadThread()
{
    registerZorvaNetworkServerRequestData();
    m_server = new ZorvaNetworkServer;
    m_thread = std::make_unique<QThread>();
    m_relay = std::make_unique<DownloadThreadManager>();
    connect(m_relay.get(), &DownloadThreadManager::StartDownloadFile, m_server,
            &ZorvaNetworkServer::ZorvaNetworkServerStartDownload);
    connect(m_server, &ZorvaNetworkServer::ZorvaNetworkServerDownloadFinish, this,
            &ZorvaDownloadThread::OnDownloadFinish);
    connect(m_server, &ZorvaNetworkServer::ZorvaNetworkServerDownloadPercent, this,
            &ZorvaDownloadThread::OnDownloadPercent);
    connect(m_server, &ZorvaNetworkServer::ZorvaNetworkServerError, this,
            &ZorvaDownloadThread::OnDownloadError);
    // Emitted on the worker's thread after its loop has ended, so the server and its reply
    // are torn down on the thread they belong to.
    connect(m_thread.get(), &QThread::finished, m_server, &QObject::deleteLater);
    m_server->moveToThread(m_thread.get());
}

ZorvaDownloadThread::~ZorvaDownloadThread()
{
    m_thread->quit();
    m_thread->wait();
    delete m_server;
}

bool ZorvaDownloadThread::startDownload(const ZorvaNetworkServerRequestData &request)
{
    if (!m_idle) {
        qDebug() << "download worker busy, refused " << request.requestUUID;
        return false;
    }
    m_idle = false;
    m_thread->start(QThread::InheritPriority);
    emit m_relay->StartDownloadFile(request);
    return true;
}

bool ZorvaDownloadThread::isBusy() const
{
    return !m_idle;
}

void ZorvaDownloadThread::OnDownloadPercent(QString downloadUUID, qint64 received, qint64 total)
{
    emit ZorvaDownloadThreadPercent(downloadUUID, received, total);
}

void ZorvaDownloadThread::OnDownloadFinish(QString downloadUUID, int resultCode)
{
    m_idle = true;
    emit ZorvaDownloadThreadFinish(downloadUUID, resultCode);
}

void ZorvaDownloadThread::OnDownloadError(QString downloadUUID, int error)
{
    if (error == ZorvaNetworkServer::OutputFileError) {
        m_idle = true;
    }
    emit ZorvaDownloadThreadError(downloadUUID, error);
}
