/*
 * Hands each image request to a new AsyncImageResponse for the QML engine to own, and leaves the
 * account-source test to UrlOrigin::isWithin.
 */
#include "tray/trayimageprovider.h"

#include "tray/asyncimageresponse.h"

#include "network/urlorigin.h"

namespace TWC {

QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new AsyncImageResponse(id, requestedSize);
}

bool TrayImageProvider::isAccountSource(const QUrl &source, const QUrl &accountUrl)
{
    return UrlOrigin::isWithin(source, accountUrl);
}

} // namespace TWC
