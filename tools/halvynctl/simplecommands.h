#pragma once

#include "ctloutput.h"
#include "exchangecommand.h"
#include "invocation.h"

#include <QVector>

// The exchanges of every command that asks and is answered: all but install, update and
// watch. The reports print through output, which must outlive them.
QVector<Exchange> simpleCommandExchanges(const Invocation &invocation, const CtlOutput &output,
                                         const QString &password);
