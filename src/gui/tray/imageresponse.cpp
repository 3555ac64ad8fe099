/*
 * Answers QML avatar requests by id. The two fallback ids draw a silhouette at once, "user-id="
 * ids fetch another user's avatar through an AvatarJob, and any other id is read as a number for
 * UserModel's avatar. Account lookups run on the main thread and answer through a shared Delivery.
 * Its mutex and response pointer let the main thread post handleDone only while the response
 * exists, and deliver clears the pointer, so each response gets at most one answer.
 */
#include "tray/imageresponse.h"

#include "tray/usermodel.h"

#include "accounts/accountmanager.h"
#include "network/avatarjob.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QSvgRenderer>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

namespace {

    // Returns null when no configured account has that id.
    AccountPtr accountById(const QString &id)
    {
        const auto accounts = AccountManager::instance()->accounts();
        for (const auto &state : accounts) {
            if (state && state->account() && state->account()->id() == id) {
                return state->account();
            }
        }
        return {};
    }

} // namespace

void ImageResponse::Delivery::deliver(const QImage &image)
{
    QMutexLocker lock(&mutex);
    if (response) {
        // Posted to the response's thread; the destructor takes the same lock, so the
        // response cannot go between the check and the post.
        QMetaObject::invokeMethod(response, "handleDone", Qt::QueuedConnection, Q_ARG(QImage, image));
        // Cleared so that any later deliver, such as a repeated avatarPixmap, posts nothing.
        response = nullptr;
    }
}

ImageResponse::ImageResponse(const QString &id, const QSize &requestedSize)
    : _delivery(std::make_shared<Delivery>())
{
    _delivery->response = this;
    // Qt Quick connects to the response after it is made: even an answer at hand is queued.
    if (id == QLatin1String("fallbackWhite") || id == QLatin1String("fallbackBlack")) {
        const QImage image = fallbackImage(id == QLatin1String("fallbackWhite") ? QStringLiteral(":/client/theme/white/user.svg")
                                                                                : QStringLiteral(":/client/theme/black/user.svg"));
        _delivery->deliver(image);
        return;
    }

    // The lambdas capture the shared Delivery rather than this, so they stay valid after the
    // response is deleted.
    auto delivery = _delivery;
    auto *mainThread = QCoreApplication::instance();
    if (id.startsWith(QLatin1String("user-id="))) {
        // For "user-id=alice/local-account:acc1", the part after the last '=' gives userId "alice"
        // and accountId "acc1". Without the marker, both get the whole remainder.
        const QString last = id.split(QLatin1Char('=')).last();
        const QString userId = last.split(QStringLiteral("/local-account:")).first();
        const QString accountId = last.split(QStringLiteral("/local-account:")).last();
        // The requested width sets the avatar size; without a positive width it is 64.
        const int size = requestedSize.width() > 0 ? requestedSize.width() : 64;
        QMetaObject::invokeMethod(
            mainThread,
            [delivery, userId, accountId, size] {
                const AccountPtr account = accountById(accountId);
                if (!account) {
                    qCWarning(lcActivity) << "Invalid account:" << accountId;
                    delivery->deliver(QImage());
                    return;
                }
                auto *job = new AvatarJob(account, userId, size);
                // With the job as context, the handler goes away with the job. The image is
                // cropped to a circle before delivery.
                QObject::connect(job, &AvatarJob::avatarPixmap, job,
                    [delivery](const QImage &image) { delivery->deliver(AvatarJob::makeCircularAvatar(image)); });
                job->start();
            },
            Qt::QueuedConnection);
        return;
    }

    // A non-numeric id reads as account 0.
    const int accountId = id.toInt();
    QMetaObject::invokeMethod(
        mainThread, [delivery, accountId] { delivery->deliver(UserModel::instance()->avatarById(accountId)); },
        Qt::QueuedConnection);
}

ImageResponse::~ImageResponse()
{
    // Taking the lock makes a deliver already in progress finish its post first; after this,
    // deliver finds null and drops the image.
    QMutexLocker lock(&_delivery->mutex);
    _delivery->response = nullptr;
}

QImage ImageResponse::fallbackImage(const QString &svgPath)
{
    // The SVG is stretched over the whole transparent canvas.
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QSvgRenderer renderer(svgPath);
    renderer.render(&painter);
    return image;
}

void ImageResponse::handleDone(const QImage &image)
{
    // Runs on the response's thread through the queued call. The image is stored before finished,
    // so textureFactory returns it.
    _image = image;
    emit finished();
}

QQuickTextureFactory *ImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

} // namespace TWC

#include "moc_imageresponse.cpp"
