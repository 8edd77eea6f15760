#include "logquoting.h"

namespace {

bool isPlainAscii(char16_t unit)
{
    // 0x7f is left to the non-ASCII test in the run loop, where isPrint rejects it, so it is
    // escaped.
    return unit >= 0x20 && unit < 0x7f && unit != '"' && unit != '\\';
}

// The letter after the backslash for the characters that have one, or 0.
char escapeLetter(char16_t unit)
{
    switch (unit) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    default:
        return 0;
    }
}

void appendHex(QString &out, uint value, int digits)
{
    // Digits come from the most significant nibble down: 0x1F with four digits gives "001F".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        const uint digit = (value >> shift) & 0xf;
        out += QLatin1Char(digit < 10 ? char('0' + digit) : char('A' + digit - 10));
    }
}

} // namespace

QString quotedForLog(QStringView text)
{
    QString out;
    // Room for the quotes and a few escapes, so that a usual message never reallocates.
    out.reserve(text.size() + text.size() / 4 + 16);
    out += QLatin1Char('"');
    const char16_t *unit = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *const end = unit + text.size();
    while (unit != end) {
        const char16_t *run = unit;
        // A surrogate unit on its own is not printable, so a pair ends the run and is handled
        // below.
        while (run != end &&
               (isPlainAscii(*run) || (*run >= 0x7f && QChar::isPrint(char32_t(*run)))))
            ++run;
        out.append(reinterpret_cast<const QChar *>(unit), int(run - unit));
        unit = run;
        if (unit == end)
            break;
        const char16_t c = *unit++;
        if (const char letter = escapeLetter(c)) {
            out += QLatin1Char('\\');
            out += QLatin1Char(letter);
            continue;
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
