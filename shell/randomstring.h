#pragma once

#include <QString>

// Letters a-z and A-Z; two calls within one millisecond give the same text.
QString randomString(int length);
