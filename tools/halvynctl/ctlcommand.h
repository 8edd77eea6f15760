#pragma once

#include "ctloutput.h"
#include "exitstatus.h"

#include <QJsonObject>
#include <QObject>

class HalvynConnection;

// One halvynctl command against a connected Halvyn: starts once the connection is open, sees
// every message Halvyn sends and ends exactly once with an exit status.
class CtlCommand : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CtlCommand)

public:
    CtlCommand(HalvynConnection &connection, const CtlOutput &output);

    virtual void start() = 0;
    virtual void handleMessage(const QJsonObject &message) = 0;
    // A fresh UUID for a request, so that its answer can be told from others'.
    static QString newId();

signals:
    void finished(int status);

protected:
    void finish(int status);
    // One line on standard error, then the end.
    void fail(ExitStatus status, const QString &reason);

    HalvynConnection &m_connection;
    const CtlOutput &m_output;

private:
    bool m_finished = false;
};
