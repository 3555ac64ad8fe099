/*
 * Helpers shared by the test classes that probe the loopback test server. Clark names such as
 * `{DAV:}getetag` are built by `d`, `tw` and `vy`, which match the keys `parseMultistatus`
 * produces, so a test can look up a parsed property by the same name it asked for in
 * `propfindBody`. `Client` owns the server and one network manager. A test class calls
 * `startServer` once, then `resetServer` before each test, and after that uses `send`, `propfind`
 * or `entry`. Each of these blocks until the answer arrives.
 */
#pragma once

// The loopback test server is itself code whose faults would hide the client's: its tests talk
// to it with Qt's network classes, as the client does, and check its answers. What those tests
// share: requests sent as the client sends them and a reader of multistatus answers.

#include "webdav/davnamespaces.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <memory>

namespace ServerProbe {

// Namespace URI of WebDAV's own elements; `parseMultistatus` uses it to ignore end elements of
// every other namespace.
inline const QString davNs = QStringLiteral("DAV:");

// Clark notation `{namespace}name` in the client's custom `tw` namespace, the same form
// `parseMultistatus` uses for its keys.
inline QString tw(const char *name)
{
    return QLatin1Char('{') + QString::fromLatin1(TWC::DavNamespaces::tw()) + QLatin1Char('}') + QLatin1String(name);
}

inline QString vy(const char *name)
{
    return QLatin1Char('{') + QString::fromLatin1(TWC::DavNamespaces::vy()) + QLatin1Char('}') + QLatin1String(name);
}

// Unlike `tw` and `vy`, the namespace is written out here, so `d("href")` gives `{DAV:}href`.
inline QString d(const char *name)
{
    return QStringLiteral("{DAV:}") + QLatin1String(name);
}

// A PROPFIND body written the way the client writes its listings.
inline QByteArray propfindBody(const QList<QByteArray> &props)
{
    QByteArray body = "<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:tw=\"" + TWC::DavNamespaces::tw()
        + "\">\n  <d:prop>\n";
    for (const auto &p : props) {
        const auto colon = p.lastIndexOf(':');
        if (colon < 0) {
            body += "    <d:" + p + " />\n";
        } else if (p.left(colon) == TWC::DavNamespaces::tw()) {
            body += "    <tw:" + p.mid(colon + 1) + " />\n";
        } else {
            body += "    <" + p.mid(colon + 1) + " xmlns=\"" + p.left(colon) + "\" />\n";
        }
    }
    return body + "  </d:prop>\n</d:propfind>\n";
}

// Bare names are DAV: properties; the rest carry their namespace and a colon, in the form
// `propfindBody` splits. The last entry uses a namespace of neither client kind.
inline QList<QByteArray> listingProperties()
{
    const auto t = TWC::DavNamespaces::tw() + ':';
    const auto v = TWC::DavNamespaces::vy() + ':';
    return {"resourcetype", "getlastmodified", "getcontentlength", "getetag", "quota-available-bytes",
        "quota-used-bytes", t + "size", t + "id", t + "fileid", t + "downloadURL", t + "dDC", t + "permissions",
        t + "checksums", v + "is-encrypted", v + "metadata-files-live-photo", v + "share-attributes",
        t + "share-types", v + "is-mount-root", "http://example.org/unknown:colour"};
}

// One `response` of a multistatus answer, with its properties split by the status of their
// `propstat`.
struct DavEntry
{
    QString href;
    QMap<QString, QString> props; // Clark name -> content, child elements as "<name>text</name>"
    QStringList missing; // properties of 404 propstats
};

// Reads a property's content the way the client's listing parser does.
inline QString readContent(QXmlStreamReader &r)
{
    QString out;
    int depth = 0;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            ++depth;
            out += QLatin1Char('<') + r.name().toString() + QLatin1Char('>');
        } else if (r.isCharacters()) {
            out += r.text().toString();
        } else if (r.isEndElement()) {
            if (--depth < 0) {
                break;
            }
            out += QStringLiteral("</") + r.name().toString() + QLatin1Char('>');
        }
    }
    return out;
}

// `props` and `status` collect one `propstat` at a time; when it closes, its properties go either
// to the entry's found map or to its missing list. `ok` must point to a valid bool.
inline QList<DavEntry> parseMultistatus(const QByteArray &xml, bool *ok)
{
    QXmlStreamReader r(xml);
    QList<DavEntry> out;
    DavEntry current;
    QMap<QString, QString> props;
    QString status;
    bool inProp = false;
    bool sawMultistatus = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const auto key = QLatin1Char('{') + r.namespaceUri().toString() + QLatin1Char('}') + r.name().toString();
            if (inProp) {
                // `readContent` consumes up to the property's own end element, so nested children
                // never reach the outer loop's branches.
                props.insert(key, readContent(r));
            } else if (key == d("multistatus")) {
                sawMultistatus = true;
            } else if (key == d("response")) {
                // Each `response` starts a fresh entry, so properties of an earlier response
                // cannot leak into it.
                current = DavEntry();
            } else if (key == d("href")) {
                current.href = r.readElementText();
            } else if (key == d("propstat")) {
                props.clear();
                status.clear();
            } else if (key == d("prop")) {
                inProp = true;
            } else if (key == d("status")) {
                status = r.readElementText();
            }
        } else if (r.isEndElement() && r.namespaceUri() == davNs) {
            if (r.name() == QLatin1String("prop")) {
                inProp = false;
            } else if (r.name() == QLatin1String("propstat")) {
                // Only statuses 200 and 404 are kept; properties under any other status are
                // dropped from both lists.
                if (status.startsWith(QLatin1String("HTTP/1.1 200"))) {
                    current.props.insert(props);
                } else if (status.startsWith(QLatin1String("HTTP/1.1 404"))) {
                    current.missing += props.keys();
                }
            } else if (r.name() == QLatin1String("response")) {
                out.append(current);
            }
        }
    }
    *ok = !r.hasError() && sawMultistatus;
    return out;
}

struct Reply
{
    // Stays 0 when the reply carries no HTTP status, since an invalid attribute converts to 0.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // Compares header names case-insensitively and returns the first match, or an empty array if
    // the header is absent.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
                return h.second;
            }
        }
        return {};
    }
};

inline QString sha1Hex(const QByteArray &data)
{
    // `toHex` gives lowercase hex digits, so compare against lowercase digests.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

// The requests of a test class to its server, which users alice and bob log in to. Each test
// class starts one server for all its tests and resets it before each
// (TestServerControl::testResetGivesAFreshServer shows that nothing survives a reset).
class Client
{
protected:
    std::unique_ptr<TestUtils::TestServer> _server;
    QNetworkAccessManager _nam;

    // One server with two users for the whole test program, emptied before each test.
    void startServer()
    {
        _server = std::make_unique<TestUtils::TestServer>(QStringList{QStringLiteral("alice"), QStringLiteral("bob")});
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void resetServer() { QVERIFY2(_server->reset(), qPrintable(_server->errorString())); }

    // Keeps the server's scheme, host and port and replaces the path with the server's DAV target
    // for `user` and `path`. The default user is alice.
    QUrl davUrl(const QString &path, const QString &user = QStringLiteral("alice")) const
    {
        QUrl u = _server->url();
        u.setPath(QString::fromLatin1(_server->davTarget(user, path)), QUrl::TolerantMode);
        return u;
    }

    // Sends any verb synchronously by running a local event loop until the reply finishes, or for
    // at most 20 seconds. An empty `user` sends no Authorization header.
    Reply send(const QByteArray &verb, const QUrl &url, const QByteArray &body = {},
        const QList<QPair<QByteArray, QByteArray>> &headers = {}, const QString &user = QStringLiteral("alice"))
    {
        QNetworkRequest request(url);
        if (!user.isEmpty()) {
            request.setRawHeader("Authorization", _server->authorizationHeader(user));
        }
        for (const auto &h : headers) {
            request.setRawHeader(h.first, h.second);
        }
        QNetworkReply *reply = _nam.sendCustomRequest(request, verb, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        // A reply that has already finished emitted `finished` before the connection existed, so
        // entering the loop would wait for the full timeout.
        if (!reply->isFinished()) {
            loop.exec();
        }
        Reply out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.error = reply->error();
        out.body = reply->readAll();
        out.headers = reply->rawHeaderPairs();
        // The reply is freed only after control returns to an event loop; everything it holds has
        // already been copied into `out`.
        reply->deleteLater();
        return out;
    }

    // `depth` goes out as the Depth header, for example "0" or "1". Anything but a 207 whose body
    // parses returns an empty list and logs a warning; pass `replyOut` to inspect the raw answer.
    QList<DavEntry> propfind(const QString &path, const QByteArray &depth, Reply *replyOut = nullptr,
        const QByteArray &body = propfindBody(listingProperties()))
    {
        const auto reply = send("PROPFIND", davUrl(path), body, {{"Depth", depth}});
        if (replyOut) {
            *replyOut = reply;
        }
        bool ok = false;
        const auto entries = parseMultistatus(reply.body, &ok);
        if (reply.status != 207 || !ok) {
            qWarning() << "PROPFIND failed" << reply.status << reply.body;
            return {};
        }
        return entries;
    }

    DavEntry entry(const QString &path)
    {
        // Depth 0 lists only `path` itself. After a failure, `value(0)` yields a default entry
        // with an empty href.
        return propfind(path, "0").value(0);
    }
};

} // namespace ServerProbe
