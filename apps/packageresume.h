#pragma once

#include <QString>
#include <QtGlobal>

class PackageReply;
class QNetworkRequest;

// Decides whether a transfer tried again continues the package on disk: the rest is asked for
// only while the server's validator vouches that the file is the same, and each answer is
// judged to continue the package, to replace it or to be of no use.
class PackageResume
{
public:
    enum class Answer
    {
        Continues, // the body is the package from the first byte not yet on disk
        Replaces,  // the body is the whole package again
        Unusable,  // the body starts elsewhere; the next try starts clean
    };

    // validator: what an earlier run recorded for the package on disk; empty when none.
    void begin(const QString &validator);
    // The package on disk could not be taken up: nothing vouches for what comes next.
    void forget();
    const QString &validator() const { return m_validator; }
    // Whether the next try may continue the bytes on disk instead of starting clean.
    bool canContinue() const { return !m_validator.isEmpty() && !m_cleanStartNeeded; }
    // Whether the last try failed in a way that only a clean start mends, whatever its error.
    bool cleanStartNeeded() const { return m_cleanStartNeeded; }

    // Readies the next try's request for a package of which written bytes are on disk.
    void prepare(QNetworkRequest &request, qint64 written);
    // What the successful answer's body is to that package.
    Answer judge(const PackageReply &reply, qint64 written);
    // Looks at a failed answer: a range the server cannot satisfy means that the part on disk
    // is as long as the package or longer, and only a clean start tells.
    void judgeFailure(const PackageReply &reply, qint64 written);
    // Keeps the validator of an answer that is used; true when it is another one than before,
    // so that a later run resumes with it.
    bool keepValidatorOf(const PackageReply &reply);

private:
    QString m_validator;
    bool m_cleanStartNeeded = false;
};
