// Runs the program named by its argument as the 7-Zip tool, as the update pipeline would, so
// that a test can kill the process that runs it.
#include "sevenziptool.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    return SevenZipTool::run(QString::fromLocal8Bit(argv[1]), {});
}
