/*
 * Cookie jar for the access manager that announces each accepted batch of cookies, writes its
 * persistent cookies to a file and reads them back. The stream operators define the file format: a
 * version number, a count, then each cookie in its full raw form. save and restore both pass the
 * list through removeExpired, so session and expired cookies never reach the file, nor the jar
 * from it.
 */
#include "network/cookiejar.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TWC {

Q_LOGGING_CATEGORY(lcCookieJar, "vantory.sync.cookiejar", QtInfoMsg)

namespace {
    // Written first in every file; a file carrying another number is read as holding no cookies.
    const quint32 jarVersion = 23;
}

QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list)
{
    stream << jarVersion;
    stream << quint32(list.size());
    for (const auto &cookie : list) {
        stream << cookie.toRawForm(QNetworkCookie::Full);
    }
    return stream;
}

QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list)
{
    list.clear();

    quint32 version = 0;
    stream >> version;
    if (version != jarVersion) {
        return stream;
    }

    quint32 count = 0;
    stream >> count;
    // The loop also ends at the end of the stream, so a count larger than the stored values stops
    // there; one stored value may yield none or several cookies.
    for (quint32 i = 0; i < count; ++i) {
        QByteArray value;
        stream >> value;
        const auto newCookies = QNetworkCookie::parseCookies(value);
        if (newCookies.isEmpty() && !value.isEmpty()) {
            qCWarning(lcCookieJar) << "CookieJar: Unable to parse saved cookie:" << value;
        }
        list.append(newCookies);
        if (stream.atEnd()) {
            break;
        }
    }
    return stream;
}

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{
}

CookieJar::~CookieJar() = default;

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    if (QNetworkCookieJar::setCookiesFromUrl(cookieList, url)) {
        // Emitted only when the base jar set at least one cookie, and it carries the whole list
        // passed in.
        emit newCookiesForUrl(cookieList, url);
        return true;
    }
    return false;
}

QList<QNetworkCookie> CookieJar::cookiesForUrl(const QUrl &url) const
{
    return QNetworkCookieJar::cookiesForUrl(url);
}

void CookieJar::clearSessionCookies()
{
    // Expired persistent cookies go as well; only persistent cookies with a future expiry stay.
    setAllCookies(removeExpired(allCookies()));
}

bool CookieJar::save(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.dir().exists()) {
        // Creates any missing parent directories of the file.
        info.dir().mkpath(QStringLiteral("."));
    }

    qCDebug(lcCookieJar) << fileName;
    QFile file(fileName);
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The permission argument applies when the file is created; an existing file keeps its own
    // permissions until the step below.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)) {
        return false;
    }
    // A file left by an older version may be readable by others; tighten it before any
    // cookie is written into it.
    if (!file.setPermissions(ownerOnly)) {
        qCWarning(lcCookieJar) << "Could not restrict the permissions of" << fileName;
        file.close();
        return false;
    }
    QDataStream stream(&file);
    stream << removeExpired(allCookies());
    file.close();
    return true;
}

bool CookieJar::restore(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists()) {
        return false;
    }

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QDataStream stream(&file);
    QList<QNetworkCookie> list;
    stream >> list;
    // A file with another version leaves the jar empty and still returns true.
    setAllCookies(removeExpired(list));
    file.close();
    return true;
}

QList<QNetworkCookie> CookieJar::removeExpired(const QList<QNetworkCookie> &cookies)
{
    QList<QNetworkCookie> updatedList;
    const auto now = QDateTime::currentDateTimeUtc();
    for (const auto &cookie : cookies) {
        if (!cookie.isSessionCookie() && cookie.expirationDate() > now) {
            updatedList << cookie;
        }
    }
    return updatedList;
}

} // namespace TWC

#include "moc_cookiejar.cpp"
