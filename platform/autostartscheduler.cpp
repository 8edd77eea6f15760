/*
 * Hands out the scheduler every caller goes through: a test's substitute while one is set,
 * otherwise one XdgAutostartScheduler created on first use and kept until exit.
 */
#include "autostartscheduler.h"

#include "xdgautostartscheduler.h"

namespace {
AutostartScheduler *substitute = nullptr;
}

AutostartScheduler::~AutostartScheduler() = default;

AutostartScheduler &AutostartScheduler::current()
{
    if (substitute)
        return *substitute;
    static XdgAutostartScheduler real;
    return real;
}

void AutostartScheduler::setCurrent(AutostartScheduler *scheduler)
{
    substitute = scheduler;
}
