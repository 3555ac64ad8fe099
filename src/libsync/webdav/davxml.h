#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace TWC {

// Small rules that every reader of WebDAV multistatus bodies shares, so that a listing, a
// property read and an ETag read accept and refuse the same things; and the request bodies
// they answer, written one way.
namespace DavXml {
    // The body of a PROPFIND for these properties: a bare local name is of the DAV
    // namespace, any other name is namespace URI + ":" + local name.
    TWC_SYNC_EXPORT QByteArray propfindBody(const QList<QByteArray> &properties);

    // The body of a PROPPATCH that sets these properties to these texts. Names are written as
    // for propfindBody(), except that a bare local name has no namespace.
    TWC_SYNC_EXPORT QByteArray proppatchBody(const QMap<QByteArray, QByteArray> &properties);

    // Whether a propstat's status line reports exactly 200 ("HTTP/1.1 200 OK"); properties of
    // any other propstat are absent, not empty.
    TWC_SYNC_EXPORT bool isOkStatusLine(QStringView statusLine);

    // The namespace in which the system reads a property of this local name, or an empty
    // byte string for names it does not interpret. Maps of properties are keyed by local
    // name, so an element of the same name from another namespace must not stand in.
    TWC_SYNC_EXPORT QByteArray expectedNamespace(QStringView localName);

    // Whether an element of `namespaceUri` may be read as the property `localName`.
    TWC_SYNC_EXPORT bool isExpectedProperty(QStringView namespaceUri, QStringView localName);

    // The key of a property in the maps of a listing; the names the system interprets share
    // one string each, so that a large listing does not allocate them per entry.
    TWC_SYNC_EXPORT QString propertyKey(QStringView localName);

    // A decimal number of at most 63 bits that is not negative; nothing otherwise, so that a
    // value that does not fit is refused rather than wrapped.
    TWC_SYNC_EXPORT std::optional<int64_t> nonNegativeNumber(QStringView text);

    // Seconds since the epoch of a date in the form servers send ("Tue, 05 Mar 2024 10:20:30
    // GMT", years 1970 to 9999, the weekday agreeing with the date); nothing for any other
    // text, which the general HTTP date reader then decides on. Read once per listed entry.
    TWC_SYNC_EXPORT std::optional<int64_t> httpDateSeconds(QStringView text);

    // A quota value: an integer, or a number with a fraction or an exponent truncated.
    // Negative values are the server's markers (unknown, unlimited) and pass. A value that is
    // no finite number within 64 bits gives -1, as converting it would be undefined.
    TWC_SYNC_EXPORT int64_t quotaBytes(QStringView text);
}

} // namespace TWC
