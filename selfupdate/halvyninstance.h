#pragma once

#include <QString>

// Who Halvyn is to the single-instance lock: the id its primary process holds, and where the
// lock and the local socket for that id lie. Halvyn holds the lock while it runs; the restart
// tool waits for it to be free before it touches any file.

QString halvynInstanceId();

// The lock file and the socket are this path with ".lock" and ".socket" appended. They lie in
// the user's runtime folder ($XDG_RUNTIME_DIR, else the temporary folder) and are named after
// the id and the user id.
QString instanceBasePath(const QString &id);
