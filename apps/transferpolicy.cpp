/*
 * Keeps the transfer figures in one function-local static that tests may overwrite, and turns a
 * package answer's error number, status and headers into a transfer's decisions: whether to retry
 * and after how long, which validator to resume with, where a partial answer starts, how long the
 * whole package is and how much disk is free. The header helpers read only the PackageReply
 * interface.
 */
#include "transferpolicy.h"

#include "packagereply.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStorageInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/statvfs.h>
#endif

namespace {

// Built on first use; setTransferLimitsForTests writes this same object.
TransferLimits &limits()
{
    static TransferLimits current;
    return current;
}

} // namespace

const TransferLimits &transferLimits()
{
    return limits();
}

void setTransferLimitsForTests(const TransferLimits &newLimits)
{
    limits() = newLimits;
}

bool isTransientFailure(int networkError)
{
    switch (networkError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

int retryDelayMs(int retriesDone)
{
    // Doubles with each retry: with the default 1000 ms, 0, 1 and 2 retries done wait 1000, 2000
    // and 4000 ms; a negative count waits the first delay.
    return transferLimits().firstRetryDelayMs << qBound(0, retriesDone, 16);
}

bool isSendableValidator(const QString &validator)
{
    // Each UTF-16 unit must lie from space through tilde, so CR, LF, DEL or any non-ASCII
    // character rejects the whole validator; an empty one passes.
    return std::all_of(validator.begin(), validator.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

QString validatorOf(const PackageReply &reply)
{
    const QByteArray etag = reply.rawHeader("ETag");
    const QString validator =
        QString::fromLatin1(etag.isEmpty() ? reply.rawHeader("Last-Modified") : etag);
    return isSendableValidator(validator) ? validator : QString();
}

qint64 contentRangeStart(const PackageReply &reply)
{
    // The whole trimmed header must match: "bytes 100-199/1000" gives 100, while extra text or a
    // missing header gives -1.
    static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    const QRegularExpressionMatch match =
        range.match(QString::fromLatin1(reply.rawHeader("Content-Range")).trimmed());
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

qint64 packageLength(const PackageReply &reply)
{
    if (reply.httpStatus() == 206) {
        const QString range = QString::fromLatin1(reply.rawHeader("Content-Range")).trimmed();
        bool ok = false;
        // The total follows the last slash: "bytes 100-199/1000" gives 1000, while "*", an empty
        // header or one without a slash fails the conversion and gives -1.
        const qint64 total = range.mid(range.lastIndexOf(QLatin1Char('/')) + 1).toLongLong(&ok);
        return ok ? total : -1;
    }
    bool ok = false;
    const qint64 length = reply.rawHeader("Content-Length").trimmed().toLongLong(&ok);
    // A missing, non-numeric or negative Content-Length gives -1.
    return ok && length >= 0 ? length : -1;
}

qint64 freeSpaceAt(const QString &path)
{
#ifdef Q_OS_UNIX
    // Asked once per megabyte of a transfer: statvfs alone, without the mount table that
    // QStorageInfo reads each time.
    struct statvfs info;
    // The folder that holds path is asked, so path itself need not exist yet.
    if (statvfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info) != 0) {
        return -1;
    }
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
#else
    const QStorageInfo storage(QFileInfo(path).absolutePath());
    return storage.isValid() ? storage.bytesAvailable() : -1;
#endif
}
