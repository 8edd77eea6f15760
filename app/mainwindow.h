#pragma once

#include <QMainWindow>

#include <memory>

class ZorvaGXHubManager;

// The primary instance's hidden window. It owns the hub manager, is the activation window for
// later starts, and its closing ends the event loop. It is never shown.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY(MainWindow)

public:
    // Opens the log, brings up the channel and then starts the front end, in that order, so
    // that the front end finds the server listening.
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private:
    std::unique_ptr<ZorvaGXHubManager> m_hubManager;
};
