#pragma once

#include <QString>
#include <QStringList>

// The console page's whole address for one Halvyn: the page's file URL with the console token
// that Halvyn wrote to its application folder, in the fragment, which a browser never sends.
struct ConsoleAddress
{
    QString address;
    QString tokenFile;
    // Set when the application folder holds no token, so the address carries none.
    QString note;
};

ConsoleAddress consoleAddress(const QString &pagePath, const QString &appFolder, quint16 port);

// The application folders of the running Halvyn processes of this user, found through /proc.
QStringList runningHalvynFolders();
