/*
 * Builds 65536 code units by appending each value from 0 to 0xffff.
 */
#include "testtext.h"

QString everyCodeUnit()
{
    QString text;
    text.reserve(0x10000);
    for (int unit = 0; unit <= 0xffff; ++unit)
        text += QChar(ushort(unit));
    return text;
}
