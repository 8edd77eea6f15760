/*
 * Runs FrontEndStandIn with its files in the executable's own folder, exiting with 1 when it
 * cannot start.
 */
#include "frontendstandin.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    FrontEndStandIn frontEnd(QCoreApplication::applicationDirPath());
    if (!frontEnd.start())
        return 1;
    return application.exec();
}
