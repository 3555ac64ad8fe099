#pragma once

#include "twcsynclib.h"

#include <QDataStream>
#include <QList>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCookieJar)

// The cookie store of an account's access manager; writes its persistent cookies to a
// versioned file (owner-only, since cookies are secrets) and reads them back.
class TWC_SYNC_EXPORT CookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    explicit CookieJar(QObject *parent = nullptr);
    ~CookieJar() override;

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::setAllCookies;

    void clearSessionCookies();

    bool save(const QString &fileName);
    bool restore(const QString &fileName);

    // Persistent cookies that expire after now, in their order.
    static QList<QNetworkCookie> removeExpired(const QList<QNetworkCookie> &cookies);

signals:
    void newCookiesForUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url);
};

TWC_SYNC_EXPORT QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list);
TWC_SYNC_EXPORT QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list);

} // namespace TWC
