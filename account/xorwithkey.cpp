#include "xorwithkey.h"

QString xorWithKey(const QString &text, const QString &key)
{
    if (key.isEmpty())
        return text;
    QString result(text.size(), Qt::Uninitialized);
    for (int i = 0; i < text.size(); ++i) {
        // Whole UTF-16 code units: with a 7-bit key, characters from 128 up (which only a
        // damaged file brings in) stay at 128 and up, so they never become Base64 characters.
        result[i] = QChar(text.at(i).unicode() ^ key.at(i % key.size()).unicode());
    }
    return result;
}
