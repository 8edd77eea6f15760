#include "zorvadownloadthread.h"

#include "zorvanetworkserver.h"

#include <QDebug>
#include <QThread>

ZorvaDownloadThread::ZorvaDownloadThread()
{
    m_server = new ZorvaNetworkServer;
    m_thread = std::make_unique<QThread>();
    // Progress needs no bookkeeping here, so it is passed on without a stop on the way.
    connect(m_server, &ZorvaNetworkServer::ZorvaNetworkServerDownloadPercent, this,
            &ZorvaDownloadThread::ZorvaDownloadThreadPercent);
    connect(m_server, &ZorvaNetworkServer::ZorvaNetworkServerResumable, this,
            &ZorvaDownloadThread::ZorvaDownloadThreadResumable);
    connect(m_server, &ZorvaNetworkServer::ZorvaNetworkServerDownloadFinish, this,
            &ZorvaDownloadThread::OnDownloadFinish);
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
        qDebug() << "download worker busy, refused " << request.updateUUID;
        return false;
    }
    m_idle = false;
    m_thread->start(QThread::InheritPriority);
    ZorvaNetworkServer *server = m_server;
    // Runs on the worker's thread; the call is dropped if the worker goes before it runs.
    QMetaObject::invokeMethod(
        server, [server, request] { server->ZorvaNetworkServerStartDownload(request); },
        Qt::QueuedConnection);
    return true;
}

bool ZorvaDownloadThread::isBusy() const
{
    return !m_idle;
}

void ZorvaDownloadThread::OnDownloadFinish(QString appName, QString updateUUID, int resultCode,
                                           QString digest)
{
    m_idle = true;
    emit ZorvaDownloadThreadFinish(appName, updateUUID, resultCode, digest);
}

void ZorvaDownloadThread::OnDownloadError(QString appName, QString updateUUID, int error)
{
    if (error == ZorvaNetworkServer::OutputFileError) {
        m_idle = true;
    }
    emit ZorvaDownloadThreadError(appName, updateUUID, error);
}
