/*
 * Reads an HTTP/1.x response head into its status and fields, decides how the body after it is
 * framed, finds where a head ends in received bytes, and maps statuses to QNetworkReply errors.
 * parse must run before field or framing, which read the status and fields it leaves; a failed
 * parse leaves both empty.
 */
#include "httpresponsehead.h"

#include <QNetworkReply>

namespace {

bool isDigits(const QByteArray &text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

} // namespace

bool HttpResponseHead::parse(const QByteArray &head)
{
    status = 0;
    fields.clear();
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    const QByteArray statusLine = lines.value(0);
    // "HTTP/1.1 200 OK": the version, a space, three digits, then the reason if any.
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine.at(8) != ' ' ||
        !isDigits(statusLine.mid(9, 3)) || (statusLine.size() > 12 && statusLine.at(12) != ' ')) {
        return false;
    }
    status = statusLine.mid(9, 3).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        // The blank lines that end the head are skipped.
        if (line.isEmpty()) {
            continue;
        }
        const int colon = line.indexOf(':');
        // Folded continuation lines are obsolete and a way to smuggle fields: refused.
        if (colon <= 0 || line.at(0) == ' ' || line.at(0) == '\t' ||
            line.left(colon).contains(' ')) {
            status = 0;
            fields.clear();
            return false;
        }
        // Names are kept as sent, and field matches them without regard to case; repeated fields
        // are all kept, and field returns the first.
        fields.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return true;
}

QByteArray HttpResponseHead::field(const QByteArray &name) const
{
    for (const auto &field : fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0) {
            return field.second;
        }
    }
    return {};
}

HttpResponseHead::Framing HttpResponseHead::framing(qint64 *length) const
{
    *length = -1;
    // Interim answers, 204 and 304 have no body. A transfer coding outweighs Content-Length; only
    // a coding ending in "chunked" is decoded, and any other runs until close.
    if ((status >= 100 && status < 200) || status == 204 || status == 304) {
        return Framing::None;
    }
    const QByteArray coding = field("Transfer-Encoding").trimmed().toLower();
    if (!coding.isEmpty()) {
        // The length named beside a transfer coding does not count the body's bytes.
        return coding.endsWith("chunked") ? Framing::Chunked : Framing::UntilClose;
    }
    bool named = false;
    for (const auto &field : fields) {
        if (field.first.compare("Content-Length", Qt::CaseInsensitive) != 0) {
            continue;
        }
        // At most 18 digits, so toLongLong cannot overflow. A bad value, or two that differ, gives
        // Length with -1, which the caller refuses; two fields both "5" give 5.
        const qint64 value =
            isDigits(field.second) && field.second.size() <= 18 ? field.second.toLongLong() : -1;
        if (value < 0 || (named && value != *length)) {
            *length = -1;
            return Framing::Length;
        }
        *length = value;
        named = true;
    }
    return named ? Framing::Length : Framing::UntilClose;
}

int responseHeadEnd(const QByteArray &received)
{
    const int crlf = received.indexOf("\r\n\r\n");
    const int lf = received.indexOf("\n\n");
    // The earlier of the two blank-line forms ends the head, and the index returned is just past
    // it: "A\r\n\r\nB" gives 5. -1 means no head has ended yet.
    if (crlf >= 0 && (lf < 0 || crlf + 1 < lf)) {
        return crlf + 4;
    }
    return lf >= 0 ? lf + 2 : -1;
}

int networkErrorOfStatus(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        break;
    }
    // Other server statuses from 502 up are unknown server errors, other 4xx unknown content
    // errors, and anything below 400, redirects included, is NoError.
    if (status > 500) {
        return QNetworkReply::UnknownServerError;
    }
    return status >= 400 ? QNetworkReply::UnknownContentError : QNetworkReply::NoError;
}
