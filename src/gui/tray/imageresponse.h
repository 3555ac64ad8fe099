#pragma once

#include <QImage>
#include <QMutex>
#include <QQuickImageResponse>
#include <QSize>
#include <QString>

#include <memory>

namespace TWC {

// One avatar request of QML. Qt Quick makes it on its image-loading thread and owns it.
// Everything that reads the accounts runs on the main thread; the answer comes back through
// a queued call, and never to a response that is already gone.
class ImageResponse : public QQuickImageResponse
{
    Q_OBJECT

public:
    ImageResponse(const QString &id, const QSize &requestedSize);
    ~ImageResponse() override;

    [[nodiscard]] QQuickTextureFactory *textureFactory() const override;

    // The drawing of the fallback silhouettes, 128 × 128 whatever the request.
    static QImage fallbackImage(const QString &svgPath);

public slots:
    void handleDone(const QImage &image);

private:
    // Shared between the response and the main thread's work for it: the main thread
    // delivers only while the response still exists.
    struct Delivery
    {
        QMutex mutex;
        ImageResponse *response = nullptr;
        void deliver(const QImage &image);
    };

    std::shared_ptr<Delivery> _delivery;
    QImage _image;
};

} // namespace TWC
