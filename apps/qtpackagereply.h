#pragma once

#include "packagereply.h"

#include <QPointer>

class QNetworkReply;

// A package's answer fetched by Qt's network access manager: the way for addresses that need
// TLS, a proxy or credentials.
class QtPackageReply : public PackageReply
{
    Q_OBJECT
    Q_DISABLE_COPY(QtPackageReply)

public:
    // Takes reply over: it is deleted with this answer.
    QtPackageReply(QNetworkReply *reply, QObject *parent);
    ~QtPackageReply() override;

    qint64 read(char *data, qint64 maxLength) override;
    void discardWaiting() override;
    void abort() override;
    int error() const override;
    QString errorString() const override;
    int httpStatus() const override;
    QByteArray rawHeader(const QByteArray &name) const override;

private:
    // Gone early when its access manager is deleted first.
    QPointer<QNetworkReply> m_reply;
};
