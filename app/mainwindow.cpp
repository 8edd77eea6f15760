/*
 * Sets up the hidden primary window: it installs file logging, starts the hub manager's channel
 * and launches the front end.
 */
#include "mainwindow.h"

#include "logfilesink.h"
#include "processutils.h"
#include "systemhandlers.h"
#include "zorvagxhubmanager.h"

#include <QDebug>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    installLogHandler();
    m_hubManager = std::make_unique<ZorvaGXHubManager>();
    m_hubManager->startChannel();
    const QString frontEnd = SystemHandlers::frontEndPath();
    // When the manager signals that the system should close, the window closes, which ends the
    // event loop.
    connect(m_hubManager.get(), &ZorvaGXHubManager::ZorvaGXHubManagerCloseSystem, this,
            &QWidget::close);
    startFile(frontEnd);
}

MainWindow::~MainWindow()
{
    qDebug() << "mainwindow";
    m_hubManager.reset();
}
