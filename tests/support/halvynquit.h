#pragma once

class QProcess;

// Quits a running Halvyn on 127.0.0.1:39847 through the protocol, as the front end does, so
// that it ends its run normally; kills it when it has not ended within timeoutMs.
void quitHalvyn(QProcess &halvyn, int timeoutMs);
