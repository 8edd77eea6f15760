#pragma once

#include "ctloutput.h"
#include "exchangecommand.h"

#include <QVector>

// The exchanges of the account commands: log-in (a fresh captcha first), log-out, who am I.
// The reports print through output, which must outlive them.
QVector<Exchange> logIn(const QString &userName, const QString &password, const QString &captcha,
                        const CtlOutput &output);
Exchange logOut(const CtlOutput &output);
Exchange whoAmI(const CtlOutput &output);
