#include "tray/trayimageprovider.h"

#include "tray/asyncimageresponse.h"

namespace TWC {

QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new AsyncImageResponse(id, requestedSize);
}

bool TrayImageProvider::isAccountSource(const QUrl &source, const QUrl &accountUrl)
{
    if (!source.isValid() || !accountUrl.isValid() || source.scheme().compare(accountUrl.scheme(), Qt::CaseInsensitive) != 0
        || source.host().compare(accountUrl.host(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    const int defaultPort = accountUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    if (source.port(defaultPort) != accountUrl.port(defaultPort)) {
        return false;
    }
    QString base = accountUrl.adjusted(QUrl::NormalizePathSegments).path();
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    const QString path = source.adjusted(QUrl::NormalizePathSegments).path();
    if (path.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        return false;
    }
    return base.isEmpty() || path == base || path.startsWith(base + QLatin1Char('/'));
}

} // namespace TWC
