/*
 * Returns a test's substitute table while one is set, otherwise a single ProcProcessTable created
 * on first use.
 */
#include "processtable.h"

#include "procprocesstable.h"

namespace {
ProcessTable *substitute = nullptr;
}

ProcessTable::~ProcessTable() = default;

ProcessTable &ProcessTable::current()
{
    if (substitute)
        return *substitute;
    static ProcProcessTable real;
    return real;
}

void ProcessTable::setCurrent(ProcessTable *table)
{
    substitute = table;
}
