/*
 * Tracks the validator that vouches for the package bytes on disk, and whether the next try must
 * start clean. begin() and forget() set the validator, and prepare() asks for the rest with Range
 * and If-Range. judge() or judgeFailure() then reads the answer, and keepValidatorOf() records the
 * validator of an answer that is used.
 */
#include "packageresume.h"

#include "packagereply.h"
#include "transferpolicy.h"

#include <QDebug>
#include <QNetworkRequest>

namespace {

bool isPartialAnswer(const PackageReply &reply)
{
    return reply.httpStatus() == 206;
}

} // namespace

void PackageResume::begin(const QString &validator)
{
    m_validator = validator;
    m_cleanStartNeeded = false;
    // A refused validator is cleared, so canContinue() stays false and the package is fetched from
    // its first byte.
    if (!isSendableValidator(validator)) {
        qDebug() << "resume validator refused " << validator;
        m_validator.clear();
    }
}

void PackageResume::forget()
{
    m_validator.clear();
}

void PackageResume::prepare(QNetworkRequest &request, qint64 written)
{
    m_cleanStartNeeded = false;
    // With nothing on disk no range is asked for, and the whole package comes.
    if (written > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(written) + '-');
        request.setRawHeader("If-Range", m_validator.toLatin1());
    }
}

PackageResume::Answer PackageResume::judge(const PackageReply &reply, qint64 written)
{
    if (!isPartialAnswer(reply)) {
        // The package changed, or the server does not send parts: all of it comes again.
        return written > 0 ? Answer::Replaces : Answer::Continues;
    }
    // For example, with 1000 bytes written, a part starting at 500 cannot be appended, so the flag
    // makes the next try start clean.
    if (contentRangeStart(reply) != written) {
        m_cleanStartNeeded = true;
        return Answer::Unusable;
    }
    return Answer::Continues;
}

void PackageResume::judgeFailure(const PackageReply &reply, qint64 written)
{
    if (reply.httpStatus() == 416 && written > 0) {
        m_cleanStartNeeded = true;
    }
}

bool PackageResume::keepValidatorOf(const PackageReply &reply)
{
    const QString validator = validatorOf(reply);
    // A part may come without the validator; it still belongs to the file that had one.
    if (validator == m_validator || (isPartialAnswer(reply) && validator.isEmpty())) {
        return false;
    }
    m_validator = validator;
    return true;
}
