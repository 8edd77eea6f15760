#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// One HTTP answer that carries a package, as a transfer reads it: its status, its header
// fields and its body, whichever way it was fetched.
class PackageReply : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageReply)

public:
    using QObject::QObject;

    // Moves up to maxLength bytes of the body into data; 0 when none is waiting now. After
    // readyRead, read until it gives 0, or no readyRead follows.
    virtual qint64 read(char *data, qint64 maxLength) = 0;
    // Drops the body bytes waiting, of an answer whose body is no package.
    virtual void discardWaiting() = 0;
    // Cuts the answer off; finished follows.
    virtual void abort() = 0;
    // A QNetworkReply::NetworkError number; 0 when nothing went wrong.
    virtual int error() const = 0;
    virtual QString errorString() const = 0;
    // The HTTP status; 0 until the head has arrived.
    virtual int httpStatus() const = 0;
    // The value of a header field; empty when the answer has none by that name.
    virtual QByteArray rawHeader(const QByteArray &name) const = 0;

signals:
    void readyRead();
    void finished();
};
