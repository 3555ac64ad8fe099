/*
 * Resolves one tray image id into an image by trying its sources in turn. The constructor splits
 * the id into ';'-separated sources plus an optional trailing colour. loadNextSource answers
 * resource and file-icon sources at once. A server source goes to the main thread, and its relay
 * brings the body back to processNetworkReply, which renders it, recolouring SVGs, or moves on to
 * the next source. Every path ends in setImageAndEmitFinished, which stores the image and queues
 * finished.
 */
#include "tray/asyncimageresponse.h"

#include "tray/imagereplyrelay.h"
#include "tray/trayimageprovider.h"

#include "accounts/accountmanager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPixmap>
#include <QQuickTextureFactory>
#include <QSvgRenderer>

using namespace TWC;

AsyncImageResponse::AsyncImageResponse(const QString &id, const QSize &requestedSize)
    : _requestedSize(requestedSize)
{
    if (id.isEmpty()) {
        setImageAndEmitFinished();
        return;
    }
    QString sources = id;
    const QStringList segments = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!segments.isEmpty() && QColor::isValidColor(segments.constLast())) {
        _recolour = QColor(segments.constLast());
        sources.remove(QLatin1Char('/') + segments.constLast());
    }
    // Empty pieces from ";;" or a trailing ';' are skipped.
    _sources = sources.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (_sources.isEmpty()) {
        setImageAndEmitFinished();
        return;
    }
    loadNextSource();
}

QQuickTextureFactory *AsyncImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_resultImage);
}

void AsyncImageResponse::loadNextSource()
{
    // Past the last source, the response finishes with a null image.
    if (_nextSource < 0 || _nextSource >= _sources.size()) {
        setImageAndEmitFinished();
        return;
    }
    const QString source = _sources.at(_nextSource);

    // A resource source ends the response with whatever pixmap it gives, even a null one;
    // _recolour is not applied to it.
    if (source.startsWith(QLatin1String(":/client"))) {
        setImageAndEmitFinished(QIcon(source).pixmap(_requestedSize, QIcon::Normal, QIcon::Off).toImage());
        return;
    }
    if (source.startsWith(QLatin1String(":/fileicon"))) {
        // mid(10) drops the ten characters of ":/fileicon", leaving a local path whose file type
        // picks the icon.
        const QIcon icon = _fileIcons.icon(QFileInfo(source.mid(10)));
        setImageAndEmitFinished(icon.pixmap(_requestedSize, QIcon::Normal, QIcon::Off).toImage());
        return;
    }

    const QUrl url(source, QUrl::StrictMode);
    // A malformed URL, or one without a scheme such as a bare path, ends the response rather than
    // trying the next source.
    if (!url.isValid() || url.scheme().isEmpty()) {
        setImageAndEmitFinished();
        return;
    }
    // Advanced before the request, so an empty or unusable reply resumes at the following source.
    ++_nextSource;

    // The accounts, their addresses and access managers belong to the main thread, which may
    // replace them at any time: the owner is looked up there and the request made there, and
    // only the outcome comes back, through a relay whose connections end with this response.
    auto *relay = new ImageReplyRelay;
    // The relay will live on the main thread while this response stays on its own, so both signals
    // arrive queued and run here. The connections go when either object is deleted.
    connect(relay, &ImageReplyRelay::bodyArrived, this, &AsyncImageResponse::processNetworkReply);
    connect(relay, &ImageReplyRelay::noOwner, this, [this] { setImageAndEmitFinished(); });
    // Moved before the lambda is queued, so the lambda and the reply handler run on the main
    // thread with the relay.
    relay->moveToThread(QCoreApplication::instance()->thread());
    QMetaObject::invokeMethod(
        relay,
        [relay, url] {
            // Only the account whose server the source lies on may fetch it, with its
            // credentials; a source of no account is not requested at all.
            AccountPtr owner;
            const auto accounts = AccountManager::instance()->accounts();
            for (const auto &state : accounts) {
                // The first account that TrayImageProvider accepts as holding the URL is the one
                // used.
                if (state && state->account() && TrayImageProvider::isAccountSource(url, state->account()->url())) {
                    owner = state->account();
                    break;
                }
            }
            if (!owner) {
                emit relay->noOwner();
                relay->deleteLater();
                return;
            }
            // The access manager is held until the reply is handled: the account may replace it.
            const QSharedPointer<QNetworkAccessManager> accessManager = owner->sharedNetworkAccessManager();
            QNetworkReply *reply = owner->sendRawRequest("GET", url, QNetworkRequest());
            // With the relay as context, the handler runs on the main thread. The body is read
            // there, the reply is released, and the relay deletes itself once the outcome is
            // emitted.
            connect(reply, &QNetworkReply::finished, relay, [relay, reply, accessManager] {
                const QByteArray body = reply->readAll();
                reply->deleteLater();
                emit relay->bodyArrived(body);
                relay->deleteLater();
            });
        },
        Qt::QueuedConnection);
}

void AsyncImageResponse::processNetworkReply(const QByteArray &body)
{
    // An empty body, or the literal "[]", counts as no image and the next source is tried.
    if (body.isEmpty() || body == "[]") {
        loadNextSource();
        return;
    }
    // The type is guessed from the bytes themselves, not from the URL.
    const QMimeType type = QMimeDatabase().mimeTypeForData(body);
    if (type.isValid() && type.inherits(QStringLiteral("image/svg+xml"))) {
        renderSvg(body);
        return;
    }
    const QImage image = QImage::fromData(body);
    // A raster image is stretched to exactly the requested size, ignoring aspect ratio, and is
    // never recoloured. Data that does not decode finishes with a null image instead of trying the
    // next source.
    setImageAndEmitFinished(image.isNull() ? QImage() : image.scaled(_requestedSize, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

void AsyncImageResponse::renderSvg(const QByteArray &body)
{
    QSvgRenderer renderer;
    if (!renderer.load(body)) {
        loadNextSource();
        return;
    }
    // With an invalid requested size this image is null and the response ends empty. Otherwise the
    // SVG is drawn to fill the whole requested area.
    QImage image(_requestedSize, QImage::Format_ARGB32);
    if (image.isNull()) {
        setImageAndEmitFinished();
        return;
    }
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        renderer.render(&painter);
    }
    if (!_recolour.isValid()) {
        setImageAndEmitFinished(image);
        return;
    }
    // The canvas is filled with the colour, and DestinationIn then keeps it only as far as the SVG
    // has alpha. A half-transparent edge pixel stays half-transparent, now in _recolour.
    QImage coloured(_requestedSize, QImage::Format_ARGB32);
    coloured.fill(_recolour);
    {
        QPainter painter(&coloured);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, image);
    }
    setImageAndEmitFinished(coloured);
}

void AsyncImageResponse::setImageAndEmitFinished(const QImage &image)
{
    _resultImage = image;
    // Queued: a response that finishes inside its constructor would otherwise finish before
    // the engine listens.
    QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
}

#include "moc_asyncimageresponse.cpp"
