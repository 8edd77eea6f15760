#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// What one run of the built halvynctl gave.
struct CtlRun
{
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;

    // The lines of standard output that are JSON objects, in order.
    QList<QJsonObject> jsonLines() const;
};

// Runs halvynctl with arguments and input on its standard input (then closed), keeping the
// event loop spinning, so that servers on the test's thread go on serving meanwhile.
CtlRun runCtl(const QStringList &arguments, const QByteArray &input = QByteArray(),
              int timeoutMs = 60000);

QString ctlBinary();
