#pragma once

#include "network/abstractnetworkjob.h"

#include <QImage>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcAvatarJob)

// Fetches a user's avatar image.
class TWC_SYNC_EXPORT AvatarJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit AvatarJob(AccountPtr account, const QString &userId, int size, QObject *parent = nullptr);
    void start() override;

    // The image cut to the circle inscribed in its width × width square.
    static QImage makeCircularAvatar(const QImage &baseAvatar);

signals:
    // A null image when nothing could be fetched.
    void avatarPixmap(const QImage &);

private slots:
    bool finished() override;

private:
    QUrl _avatarUrl;
};

} // namespace TWC
