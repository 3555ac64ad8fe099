#pragma once

#include "theme/wynfileiconprovider.h"

#include <QColor>
#include <QImage>
#include <QQuickImageResponse>
#include <QSize>
#include <QStringList>

// One image of the tray image provider: tries the sources of its id in order (resource
// icons, icons of local files, images on the server of a configured account) and finishes
// with the first that gives an image. Made on Qt Quick's image-loading thread and owned by
// the engine; a server source's account is looked up and its reply read on the main thread,
// and only the outcome comes here.
class AsyncImageResponse : public QQuickImageResponse
{
    Q_OBJECT

public:
    AsyncImageResponse(const QString &id, const QSize &requestedSize);

    [[nodiscard]] QQuickTextureFactory *textureFactory() const override;

private slots:
    void processNetworkReply(const QByteArray &body);

private:
    void loadNextSource();
    void renderSvg(const QByteArray &body);
    void setImageAndEmitFinished(const QImage &image = {});

    QImage _resultImage;
    QStringList _sources;
    QSize _requestedSize;
    QColor _recolour;
    TWC::WynFileIconProvider _fileIcons;
    int _nextSource = 0;
};
