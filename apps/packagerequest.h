#pragma once

class PackageReply;
class QNetworkAccessManager;
class QNetworkRequest;
class QObject;

// Sends the GET for a package: plain HTTP with no proxy on a socket of its own, which costs
// the least per byte; anything else (TLS, a proxy, credentials in the address) through Qt's
// network access manager. The answer is a child of parent.
PackageReply *sendPackageRequest(QNetworkAccessManager &manager, const QNetworkRequest &request,
                                 QObject *parent);
