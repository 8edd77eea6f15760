#pragma once

#include <QString>

// Reads a password: the first line of standard input when fromStdin, else from the terminal
// without echo after a prompt on standard error. False, with the reason in error, when there
// is no terminal to ask or nothing to read.
bool readPassword(bool fromStdin, const QString &prompt, QString *password, QString *error);
