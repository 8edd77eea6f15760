#include "packageresume.h"

#include "transferpolicy.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

bool isPartialAnswer(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 206;
}

} // namespace

void PackageResume::begin(const QString &validator)
{
    m_validator = validator;
    m_cleanStartNeeded = false;
}

void PackageResume::forget()
{
    m_validator.clear();
}

void PackageResume::prepare(QNetworkRequest &request, qint64 written)
{
    m_cleanStartNeeded = false;
    if (written > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(written) + '-');
        request.setRawHeader("If-Range", m_validator.toLatin1());
    }
}

PackageResume::Answer PackageResume::judge(const QNetworkReply &reply, qint64 written)
{
    if (!isPartialAnswer(reply)) {
        // The package changed, or the server does not send parts: all of it comes again.
        return written > 0 ? Answer::Replaces : Answer::Continues;
    }
    if (contentRangeStart(reply) != written) {
        m_cleanStartNeeded = true;
        return Answer::Unusable;
    }
    return Answer::Continues;
}

void PackageResume::judgeFailure(const QNetworkReply &reply, qint64 written)
{
    if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 416 && written > 0) {
        m_cleanStartNeeded = true;
    }
}

bool PackageResume::keepValidatorOf(const QNetworkReply &reply)
{
    const QString validator = validatorOf(reply);
    // A part may come without the validator; it still belongs to the file that had one.
    if (validator == m_validator || (isPartialAnswer(reply) && validator.isEmpty())) {
        return false;
    }
    m_validator = validator;
    return true;
}
