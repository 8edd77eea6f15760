#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A copy of the built Halvyn executable, run in an application folder of its own, as a
// user would start it. Stopped at the latest when destroyed.
class HalvynProcess
{
public:
    HalvynProcess() = default;
    ~HalvynProcess();

    // Copies the executable into a fresh folder and starts it there; on failure the reason
    // is in errorString().
    bool start();
    // Starts as on a machine without a display: DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM
    // unset. Call before start().
    void setWithoutDisplay(bool withoutDisplay);
    // The environment start() gives the copy, for a second start in the same folder.
    QProcessEnvironment environment() const;
    QString executable() const;
    // Terminates it and waits until it has gone.
    void stop();

    // True as soon as 127.0.0.1:39847 accepts a TCP connection.
    static bool isPortOpen();

    QString appFolder() const;
    QString errorString() const;
    QString standardError();
    // The names of the files in the log folder.
    QStringList logFiles() const;
    // The lines of the run's log file, empty while there is none.
    QStringList logLines() const;

private:
    Q_DISABLE_COPY(HalvynProcess)

    QTemporaryDir m_folder;
    QProcess m_process;
    QString m_errorString;
    QByteArray m_standardError;
    bool m_withoutDisplay = false;
};
