/*
 * Network job that downloads a user's avatar as an image, plus a helper that clips an image to a
 * circle. The constructor builds the URL from the server version, start sends a GET for it, and
 * finished turns the reply body into an image and emits it.
 */
#include "network/avatarjob.h"

#include "utility.h"

#include <QPainter>
#include <QPainterPath>

namespace TWC {

Q_LOGGING_CATEGORY(lcAvatarJob, "vantory.sync.networkjob.avatar", QtInfoMsg)

AvatarJob::AvatarJob(AccountPtr account, const QString &userId, int size, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    // Servers from version 10.0.0 use the WebDAV avatar path: for user u1 and size 64 it is
    // remote.php/dav/avatars/u1/64.png, and on older servers index.php/avatar/u1/64.
    const QString pattern = account->serverVersionInt() >= Account::makeServerVersion(10, 0, 0)
        ? QStringLiteral("remote.php/dav/avatars/%1/%2.png")
        : QStringLiteral("index.php/avatar/%1/%2");
    _avatarUrl = Utility::concatUrlPath(account->url(), pattern.arg(userId, QString::number(size)));
}

void AvatarJob::start()
{
    sendRequest(QByteArrayLiteral("GET"), _avatarUrl);
    AbstractNetworkJob::start();
}

QImage AvatarJob::makeCircularAvatar(const QImage &baseAvatar)
{
    if (baseAvatar.isNull()) {
        return {};
    }

    // Only the width is used: a 40×30 image gives a 40×40 result whose lower ten rows stay
    // transparent.
    const int dim = baseAvatar.width();

    QImage avatar(dim, dim, QImage::Format_ARGB32);
    avatar.fill(Qt::transparent);

    QPainter painter(&avatar);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath path;
    path.addEllipse(0, 0, dim, dim);
    painter.setClipPath(path);

    painter.drawImage(0, 0, baseAvatar);
    painter.end();

    return avatar;
}

bool AvatarJob::finished()
{
    const int httpResultCode = httpStatus();

    QImage avImage;

    // Any other status, an empty body or data Qt cannot decode leaves the image null, and the
    // signal is still emitted.
    if (httpResultCode == 200) {
        const QByteArray pngData = reply()->readAll();
        if (pngData.size()) {
            if (avImage.loadFromData(pngData)) {
                qCDebug(lcAvatarJob) << "Retrieved Avatar pixmap!";
            }
        }
    }
    emit avatarPixmap(avImage);
    return true;
}

} // namespace TWC

#include "moc_avatarjob.cpp"
