#pragma once

#include "accountrequest.h"
#include "accountrequestconfig.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// Builds the signed form requests of the account web API: the "-Mc" headers and the body.

// Fresh header values: the clock read now and an invoke id of its own.
AccountRequestConfig makeAccountRequestConfig();
// Puts the five identifying headers and their signature, "Sign-Mc", into request.headers.
void signAccountRequest(AccountRequest &request, const AccountRequestConfig &config);
// A request to url with those form fields, signed with fresh header values.
AccountRequest signedAccountRequest(const QString &url, const QMap<QString, QString> &formFields);
// The urlencoded body of a form, fields in key order.
QByteArray accountFormBody(const QMap<QString, QString> &formFields);
