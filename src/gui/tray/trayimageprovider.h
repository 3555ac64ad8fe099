#pragma once

#include <QQuickAsyncImageProvider>
#include <QUrl>

namespace TWC {

// The tray's "tray-image-provider": search-result icons and thumbnails and app icons, each
// id one or more sources joined by ";", optionally followed by "/" and a colour for server
// SVGs. Keeps no state and no cache; owned by the QML engine it is registered on.
class TrayImageProvider : public QQuickAsyncImageProvider
{
public:
    TrayImageProvider() = default;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // Whether a source lies on an account's server: the same scheme, host and port, and a path
    // at or below the account's path at a segment boundary.
    static bool isAccountSource(const QUrl &source, const QUrl &accountUrl);
};

} // namespace TWC
