/*
 * Hands each avatar request to a new ImageResponse, which Qt Quick owns.
 */
#include "tray/imageprovider.h"

#include "tray/imageresponse.h"

namespace TWC {

QQuickImageResponse *ImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new TWC::ImageResponse(id, requestedSize);
}

} // namespace TWC
