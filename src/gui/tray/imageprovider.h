#pragma once

#include <QQuickAsyncImageProvider>

namespace TWC {

// The "avatars" image provider of the tray's QML engine: account avatars, avatars of other
// users fetched from an account's server, and the fallback silhouettes.
class ImageProvider : public QQuickAsyncImageProvider
{
public:
    ImageProvider() = default;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

} // namespace TWC
