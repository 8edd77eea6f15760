/*
 * The program entry point: hands the arguments to runHalvyn and returns its exit code.
 */
#include "startup.h"

int main(int argc, char *argv[])
{
    return runHalvyn(argc, argv);
}
