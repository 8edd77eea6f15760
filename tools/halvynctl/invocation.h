#pragma once

#include <QString>
#include <QStringList>

// What the command line asks halvynctl to do, checked for form but not yet carried out.
struct Invocation
{
    QString command;
    QStringList arguments;
    quint16 port = 39847;
    bool json = false;
    QString appVersion;
    bool wait = false;
    bool passwordFromStdin = false;
    QString captcha;
    // console: the application folder whose token to use; empty: a running Halvyn's.
    QString appFolder;
    // Zero: the command's own default.
    int timeoutSeconds = 0;
    bool helpRequested = false;
    // Set when the command line is malformed; everything else is then unreliable.
    QString error;
};

// Parses halvynctl's arguments (argv[0] first) into an Invocation.
Invocation parseInvocation(const QStringList &arguments);

// The text of --help.
QString helpText();
