#pragma once

#include <QMetaType>
#include <QString>

// One package download, copied into every queued signal that carries it between the main
// thread and a download worker's thread.
struct ZorvaNetworkServerRequestData
{
    QString fileName;
    QString filePath;
    QString url;
    QString requestUUID;
};

Q_DECLARE_METATYPE(ZorvaNetworkServerRequestData)

// Registers the record under its own name so that queued connections can carry it.
void registerZorvaNetworkServerRequestData();
