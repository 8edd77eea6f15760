/*
 * Splits a raw HTTP request head into lines, takes the method and target from the first line, and
 * keeps the few headers the handshake needs. Header names are matched case-insensitively. A
 * repeated header is joined onto its earlier value rather than replacing it, through the two
 * addValue forms.
 */
#include "requesthead.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

// present records that the header was seen, not that its value was non-empty. So an empty first
// Host followed by "b" gives ", b" and still shows two values.
void addValue(QByteArray &value, bool &present, const QByteArray &next)
{
    value = present ? value + ", " + next : next;
    present = true;
}

// Without a flag, an empty earlier value counts as absent. So an empty first value followed by "b"
// gives just "b".
void addValue(QByteArray &value, const QByteArray &next)
{
    bool present = !value.isEmpty();
    addValue(value, present, next);
}

} // namespace

RequestHead RequestHead::parse(const QByteArray &head)
{
    RequestHead result;
    // Splitting on '\n' leaves any '\r' at a line's end, and the trims below remove it.
    const QList<QByteArray> lines = head.split('\n');
    // A request line with fewer than two words leaves method or target empty, because value()
    // returns an empty array for a missing index.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    result.method = requestLine.value(0);
    result.target = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const int colon = line.indexOf(':');
        // Skips a line with no colon, or one that starts with a colon and so has no name.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "host")
            addValue(result.host, result.hasHost, value);
        else if (name == "origin" || name == "sec-websocket-origin")
            addValue(result.origin, result.hasOrigin, value);
        else if (name == "upgrade")
            addValue(result.upgrade, value);
        else if (name == "connection")
            addValue(result.connection, value);
        else if (name == "sec-websocket-key")
            addValue(result.webSocketKey, value);
        else if (name == "sec-websocket-version")
            addValue(result.webSocketVersion, value);
    }
    return result;
}

QByteArray RequestHead::token() const
{
    // The query is taken still encoded so that QUrlQuery decodes it only once. When "token"
    // appears more than once, queryItemValue returns the first.
    const QUrlQuery query(QUrl::fromEncoded(target).query(QUrl::FullyEncoded));
    return query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
}
