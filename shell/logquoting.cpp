#include "logquoting.h"

namespace {

bool isPlainAscii(char16_t unit)
{
    return unit >= 0x20 && unit < 0x7f && unit != '"' && unit != '\\';
}

void appendHex(QString &out, uint value, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        const uint digit = (value >> shift) & 0xf;
        out += QLatin1Char(digit < 10 ? char('0' + digit) : char('A' + digit - 10));
    }
}

} // namespace

QString quotedForLog(QStringView text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    const char16_t *unit = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *const end = unit + text.size();
    while (unit != end) {
        const char16_t *run = unit;
        while (run != end &&
               (isPlainAscii(*run) || (*run >= 0x7f && QChar::isPrint(char32_t(*run)))))
            ++run;
        out.append(reinterpret_cast<const QChar *>(unit), int(run - unit));
        unit = run;
        if (unit == end)
            break;
        const char16_t c = *unit++;
        switch (c) {
        case '"':
        case '\\':
            out += QLatin1Char('\\');
            out += QChar(c);
            continue;
        case '\b':
            out += QLatin1String("\\b");
            continue;
        case '\f':
            out += QLatin1String("\\f");
            continue;
        case '\n':
            out += QLatin1String("\\n");
            continue;
        case '\r':
            out += QLatin1String("\\r");
            continue;
        case '\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        if (QChar::isHighSurrogate(c) && unit != end && QChar::isLowSurrogate(*unit)) {
            const char32_t code = QChar::surrogateToUcs4(c, *unit);
            if (QChar::isPrint(code)) {
                out += QChar(c);
                out += QChar(*unit);
            } else {
                out += QLatin1String("\\U");
                appendHex(out, code, 8);
            }
            ++unit;
            continue;
        }
        out += QLatin1String("\\u");
        appendHex(out, c, 4);
    }
    out += QLatin1Char('"');
    return out;
}
