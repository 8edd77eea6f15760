#pragma once

#include <QMap>
#include <QString>

// One request to the account web API. QMap iterates in ascending UTF-16 key order, which
// decides both the string that is signed and the order of the fields in the body.
struct AccountRequest
{
    QString url;
    QMap<QString, QString> headers;
    QMap<QString, QString> formFields;
};
