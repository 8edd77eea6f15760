#pragma once

#include <QByteArray>
#include <QString>

// The login state file: the last accepted log-in reply, kept scrambled in the application
// folder so that a log-in survives a restart.

// Replaces the file with that reply; a failure leaves the previous file whole and logs a line.
void saveLoginStateFile(const QByteArray &loginReply);
// The stored reply's text; empty, with a log line, when there is no file to read.
QString readLoginStateFile();
void removeLoginStateFile();
