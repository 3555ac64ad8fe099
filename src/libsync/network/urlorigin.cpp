/*
 * Decides origin and path containment for URLs. httpScheme maps web-socket schemes onto HTTP ones,
 * so effectivePort and isSameOrigin treat ws like http and wss like https. isWithin adds a
 * segment-wise path-prefix check on top of isSameOrigin and isConfinedPath.
 */
#include "network/urlorigin.h"

#include <QRegularExpression>
#include <QStringList>

namespace TWC {

namespace {
    // The HTTP scheme a web socket upgrades from; other schemes as they are.
    QString httpScheme(const QUrl &url)
    {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("ws")) {
            return QStringLiteral("http");
        }
        if (scheme == QLatin1String("wss")) {
            return QStringLiteral("https");
        }
        return scheme;
    }

    QStringList segmentsOf(const QString &path)
    {
        // Both separators split the path, so "a\..\b" is caught as well as "a/../b".
        static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
        return path.split(separators);
    }
} // namespace

int UrlOrigin::effectivePort(const QUrl &url)
{
    const QString scheme = httpScheme(url);
    if (scheme == QLatin1String("https")) {
        return url.port(443);
    }
    if (scheme == QLatin1String("http")) {
        return url.port(80);
    }
    // For other schemes without an explicit port this gives -1, so two such URLs compare equal on
    // -1.
    return url.port();
}

bool UrlOrigin::isSameOrigin(const QUrl &url, const QUrl &base)
{
    // An empty base host fails, so host-less URLs never match each other.
    if (!url.isValid() || !base.isValid() || base.host().isEmpty()) {
        return false;
    }
    // The encoded host is the ASCII (punycode) spelling, which both forms of an IDN share.
    return httpScheme(url) == httpScheme(base)
        && url.host(QUrl::FullyEncoded).compare(base.host(QUrl::FullyEncoded), Qt::CaseInsensitive) == 0
        && effectivePort(url) == effectivePort(base);
}

bool UrlOrigin::isWithin(const QUrl &url, const QUrl &base)
{
    if (!isSameOrigin(url, base) || !isConfinedPath(url.path(QUrl::FullyDecoded))) {
        return false;
    }
    QString basePath = base.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyDecoded);
    // Trailing slashes are dropped, so "/cloud/" and "/cloud" both hold "/cloud/x". A base of "/"
    // becomes empty and then holds every path on the origin.
    while (basePath.endsWith(QLatin1Char('/'))) {
        basePath.chop(1);
    }
    const QString path = url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyDecoded);
    return basePath.isEmpty() || path == basePath || path.startsWith(basePath + QLatin1Char('/'));
}

bool UrlOrigin::isConfinedPath(const QString &path)
{
    const QStringList segments = segmentsOf(path);
    return !segments.contains(QStringLiteral(".")) && !segments.contains(QStringLiteral(".."));
}

} // namespace TWC
