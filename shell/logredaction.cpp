/*
 * Masks secret members in JSON text and caps how much text is logged. redactSecrets first runs a
 * cheap substring test, then parses the text. A parsed document is rewritten by redacted, which
 * walks arrays and objects and sets each named member to "***". Text that fails to parse goes
 * instead through one regular expression per key in maskedMembers. cappedForLog works apart from
 * the rest.
 */
#include "logredaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

namespace {

// Rebuilds arrays and objects, setting each member whose key is in keys (compared
// case-sensitively) to "***", even when its value is an object or array; replaced becomes true on
// any match, so the caller can keep the original text otherwise.
QJsonValue redacted(const QJsonValue &value, const QStringList &keys, bool &replaced)
{
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &item : value.toArray())
            array.append(redacted(item, keys, replaced));
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (keys.contains(member.key())) {
            member.value() = QStringLiteral("***");
            replaced = true;
        } else {
            member.value() = redacted(member.value(), keys, replaced);
        }
    }
    return object;
}

// Most logged text names no key, and parsing every message would cost more than the
// search. A key spelled with escapes always holds a "\u".
bool mayHoldKey(const QString &text, const QStringList &keys)
{
    if (text.contains(QLatin1String("\\u")))
        return true;
    for (const QString &key : keys) {
        if (text.contains(key))
            return true;
    }
    return false;
}

// A member's value up to where it ends: a string with its escapes, or any other token.
QString maskedMembers(QString text, const QStringList &keys)
{
    for (const QString &key : keys) {
        const QRegularExpression member(
            QStringLiteral("(\"%1\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*(?:\"|$)|[^,}\\]\\s]+)")
                .arg(QRegularExpression::escape(key)));
        // Group 2 stops at a closing quote or at the end of the text, so a cut-off string such as
        // "password":"ab becomes "password":"***".
        text.replace(member, QStringLiteral("\\1\"***\""));
    }
    return text;
}

} // namespace

QString cappedForLog(const QString &text)
{
    if (text.size() <= MaxLoggedChars)
        return text;
    return text.left(MaxLoggedChars) + QStringLiteral(" ... (%1 characters)").arg(text.size());
}

QString redactSecrets(const QString &jsonText, const QStringList &keys)
{
    if (!mayHoldKey(jsonText, keys))
        return jsonText;
    const QJsonDocument document = QJsonDocument::fromJson(jsonText.toUtf8());
    if (document.isNull())
        return maskedMembers(jsonText, keys);
    bool replaced = false;
    const QJsonValue value =
        redacted(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()),
                 keys, replaced);
    if (!replaced)
        return jsonText;
    const QJsonDocument result =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(result.toJson(QJsonDocument::Compact));
}
