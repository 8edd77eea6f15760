/*
 * Writes a JSON object by hand. add records each member's name and typed value in call order, and
 * toString sorts the members by name and writes one per line with a four-space indent and a
 * closing newline. Strings are escaped unit by unit, with valid surrogate pairs kept as they are.
 * A double that holds an exact whole number is written as an integer.
 */
#include "indentedjsonobject.h"

#include <QByteArray>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// Above 2^53 a double cannot hold every integer, so such values stay Real.
constexpr double maxExactInteger = 9007199254740992.0; // 2^53

QChar hexDigit(uint value)
{
    // Maps 0 to 15 onto lowercase hex digits, so 11 gives 'b'.
    return QLatin1Char(value < 10 ? char('0' + value) : char('a' + value - 10));
}

void appendEscape(QString &out, char16_t unit)
{
    out += QLatin1String("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hexDigit((unit >> shift) & 0xf);
}

} // namespace

IndentedJsonObject &IndentedJsonObject::add(const char *name, const QString &value)
{
    m_members.append({QLatin1String(name), Kind::String, value, 0, 0});
    return *this;
}

IndentedJsonObject &IndentedJsonObject::add(const char *name, int value)
{
    m_members.append({QLatin1String(name), Kind::Integer, {}, value, 0});
    return *this;
}

IndentedJsonObject &IndentedJsonObject::add(const char *name, bool value)
{
    m_members.append({QLatin1String(name), Kind::Boolean, {}, value ? 1 : 0, 0});
    return *this;
}

IndentedJsonObject &IndentedJsonObject::add(const char *name, double value)
{
    // 3.0 becomes the integer 3, while 2.5 and 1e20 stay Real. NaN fails the trunc test, and
    // infinity fails the magnitude test, so both stay Real and are written as null.
    if (std::trunc(value) == value && std::fabs(value) < maxExactInteger)
        m_members.append({QLatin1String(name), Kind::Integer, {}, qint64(value), 0});
    else
        m_members.append({QLatin1String(name), Kind::Real, {}, 0, value});
    return *this;
}

QString IndentedJsonObject::toString() const
{
    QVarLengthArray<const Member *, 10> sorted;
    // Only an estimate for reserve: each member gets its name and text lengths plus 32 characters
    // for quotes, indent, comma and numbers; escapes can exceed it.
    int size = 4;
    for (const Member &member : m_members) {
        sorted.append(&member);
        size += member.name.size() + member.text.size() + 32;
    }
    // Names are ordered by QString's operator<, unit by unit. Duplicate names are both written,
    // with no fixed order between them.
    std::sort(sorted.begin(), sorted.end(),
              [](const Member *a, const Member *b) { return a->name < b->name; });
    QString out;
    out.reserve(size);
    out += QLatin1String("{\n");
    for (int i = 0; i < sorted.size(); ++i) {
        out += QLatin1String("    \"");
        out += sorted[i]->name;
        out += QLatin1String("\": ");
        appendValue(out, *sorted[i]);
        // Every member but the last gets a trailing comma.
        out += QLatin1String(i + 1 < sorted.size() ? ",\n" : "\n");
    }
    out += QLatin1String("}\n");
    return out;
}

void IndentedJsonObject::appendValue(QString &out, const Member &member)
{
    switch (member.kind) {
    case Kind::String:
        appendString(out, member.text);
        return;
    case Kind::Integer:
        out += QString::number(member.integer);
        return;
    case Kind::Boolean:
        out += QLatin1String(member.integer ? "true" : "false");
        return;
    case Kind::Real:
        // JSON has no NaN or infinity, so these become null; finite values use the shortest text
        // that reads back as the same double.
        if (std::isfinite(member.real))
            out += QString::fromLatin1(
                QByteArray::number(member.real, 'g', QLocale::FloatingPointShortest));
        else
            out += QLatin1String("null");
        return;
    }
}

void IndentedJsonObject::appendString(QString &out, QStringView text)
{
    out += QLatin1Char('"');
    const char16_t *unit = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *const end = unit + text.size();
    while (unit != end) {
        // The longest run that needs no escape goes in at once.
        const char16_t *run = unit;
        // A run ends at a control character below 0x20, a quote, a backslash or any surrogate.
        while (run != end && *run >= 0x20 && *run != '"' && *run != '\\' &&
               !QChar::isSurrogate(*run))
            ++run;
        out.append(reinterpret_cast<const QChar *>(unit), int(run - unit));
        unit = run;
        if (unit == end)
            break;
        const char16_t c = *unit++;
        if (QChar::isHighSurrogate(c) && unit != end && QChar::isLowSurrogate(*unit)) {
            out += QChar(c);
            out += QChar(*unit++);
            continue;
        }
        switch (c) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            // Other control characters, and halves of a pair that has no other half.
            appendEscape(out, c);
        }
    }
    out += QLatin1Char('"');
}
