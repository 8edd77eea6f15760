/*
 * Chooses the PackageReply for a package GET. A DirectHttpReply is used when the transfer limits
 * allow it and the address is valid plain http with a host, no user info and no proxy. Any other
 * request goes out as a QtPackageReply around the manager's GET.
 */
#include "packagerequest.h"

#include "directhttpreply.h"
#include "qtpackagereply.h"
#include "transferpolicy.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QUrl>

namespace {

bool isDirectlyFetchable(const QUrl &url)
{
    if (!transferLimits().directHttp || !url.isValid() || url.scheme() != QLatin1String("http") ||
        url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return false;
    }
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    // An empty proxy list, or NoProxy as the first choice, means a direct connection.
    return proxies.isEmpty() || proxies.first().type() == QNetworkProxy::NoProxy;
}

} // namespace

PackageReply *sendPackageRequest(QNetworkAccessManager &manager, const QNetworkRequest &request,
                                 QObject *parent)
{
    if (isDirectlyFetchable(request.url())) {
        return new DirectHttpReply(request, parent);
    }
    return new QtPackageReply(manager.get(request), parent);
}
