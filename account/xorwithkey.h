#pragma once

#include <QString>

// Character-wise XOR of text with key, the key repeated as often as needed. On 7-bit text
// with a 7-bit key it is its own inverse. An empty key leaves the text unchanged.
QString xorWithKey(const QString &text, const QString &key);
