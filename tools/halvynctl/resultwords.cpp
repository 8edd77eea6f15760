/*
 * Turns Halvyn's numeric answers into messages. Each function first matches its own codes in a
 * switch. Update and log-in results that match none fall back to a shared table of network error
 * numbers, and then to a generic message with the raw number. Because the switch comes first, a
 * number found both there and in the table, such as 5 for a log-in, takes the switch's wording.
 */
#include "resultwords.h"

#include <QHash>

namespace {

// Qt's network error numbers as Halvyn passes them on.
QString networkErrorText(int error)
{
    static const QHash<int, QString> texts = {
        {1, "the server refused the connection"},
        {2, "the server closed the connection early"},
        {3, "the host was not found"},
        {4, "the connection timed out"},
        {5, "the transfer was cancelled"},
        {6, "the TLS handshake failed"},
        {99, "a network failure"},
        {201, "access denied (HTTP 403)"},
        {203, "not found (HTTP 404)"},
        {204, "authentication required (HTTP 401)"},
        {299, "an HTTP error in the 400 range"},
        {301, "the address is not http or https"},
        {401, "a server error (HTTP 500)"},
        {403, "the service is unavailable (HTTP 503)"},
        {499, "an HTTP error in the 500 range"},
    };
    // An unlisted number gives an empty string, which the callers take as no network text.
    return texts.value(error);
}

} // namespace

QString updateResultText(int result)
{
    switch (result) {
    case 1:
        return QStringLiteral("installed");
    case 0:
        return QStringLiteral("not installed: the name was refused, the executable is missing "
                              "from the package, or the package server refused the connection");
    case 2:
        return QStringLiteral("not installed: the package file could not be created on disk, "
                              "or the server closed the connection early");
    case 3:
        return QStringLiteral("not installed: the package's MD5 digest does not match, or the "
                              "package could not be unpacked");
    }
    // Any update result other than 0 to 3 is read as a network error number.
    const QString network = networkErrorText(result);
    if (!network.isEmpty())
        return QStringLiteral("not installed: the download failed: ") + network;
    return QStringLiteral("not installed: the download failed (network error %1)").arg(result);
}

QString logoutResultText(int retCode)
{
    switch (retCode) {
    case 1:
        return QStringLiteral("signed out");
    case 0:
        return QStringLiteral("the account service refused the log-out");
    case 2:
        return QStringLiteral("nobody was signed in");
    case 3:
        return QStringLiteral("the account service could not be reached");
    }
    // Log-outs do not consult the network table; any other code is reported as it is.
    return QStringLiteral("unknown answer %1").arg(retCode);
}

QString accountResultText(int retCode)
{
    switch (retCode) {
    case 0:
        return QStringLiteral("signed in");
    case -1:
        return QStringLiteral("the account service's answer was not JSON");
    case 5:
        return QStringLiteral("the account service did not answer within about 3 seconds");
    }
    // Anything other than 0, -1 and 5 is looked up as a network error. A number not in the table
    // is reported as the service's own refusal code.
    const QString network = networkErrorText(retCode);
    if (!network.isEmpty())
        return QStringLiteral("the account service could not be reached: ") + network;
    return QStringLiteral("the account service refused: wrong user name, password or captcha "
                          "(its code %1)")
        .arg(retCode);
}
