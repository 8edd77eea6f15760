#include "logfilesink.h"
#include "zorvawebsocketserver.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    installLogHandler();
    // The server lives until the process ends.
    ZorvaWebSocketServer::instance()->startListen();
    return application.exec();
}
