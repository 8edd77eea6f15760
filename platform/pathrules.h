#pragma once

#include <QString>

// Whether path names an entry strictly below folder once the links on the way to it are
// resolved, as the system would resolve them when the entry is opened. The entry itself may be
// a link: removing or replacing it touches only the link. Paths that do not exist yet are
// judged by their existing part. Every "may Halvyn touch this" decision goes through here.
bool isStrictlyInside(const QString &path, const QString &folder);

// The same, or path names folder itself.
bool isSameOrInside(const QString &path, const QString &folder);
