#pragma once

#include <QQuickImageProvider>

namespace TWC::Ui {

// The "svgimage-custom-color" image provider: "<icon file>/<colour>" gives the icon in that
// colour. Safe on Qt Quick's image-loading thread.
class SvgImageProvider : public QQuickImageProvider
{
public:
    SvgImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace TWC::Ui
