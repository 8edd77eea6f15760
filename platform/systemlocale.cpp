#include "systemlocale.h"

#include <QLocale>

// On Linux the system locale follows LC_ALL, then LANG, which is also how tests choose it.
// The C (POSIX) locale, which a session without any language setting runs in, speaks English.
bool SystemLocale::isEnglish()
{
    const QLocale::Language language = QLocale::system().language();
    return language == QLocale::English || language == QLocale::C;
}
