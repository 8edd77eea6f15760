/*
 * Builds letters by reseeding rand() from the clock in milliseconds on each call and taking one
 * remainder per character.
 */
#include "randomstring.h"

#include <QDateTime>

#include <cstdlib>

namespace {
const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The terminating null is not counted.
constexpr int alphabetSize = sizeof(alphabet) - 1;
} // namespace

QString randomString(int length)
{
    std::srand(static_cast<quint32>(QDateTime::currentMSecsSinceEpoch()));
    QString result;
    for (int i = 0; i < length; ++i)
        result += QLatin1Char(alphabet[std::rand() % alphabetSize]);
    return result;
}
