// The loopback test server is itself code whose faults would hide the client's: these tests
// talk to it with Qt's network classes, as the client does, and check its answers.

#include "davnamespaces.h"
#include "synctree.h"
#include "testfiles.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <memory>

using TestUtils::TestServer;

namespace {

// The namespace URI of the WebDAV core elements; parseMultistatus checks end elements against it,
// and testErrorBody checks the error root.
const QString davNs = QStringLiteral("DAV:");

// tw, vy and d build the keys that parseMultistatus stores properties under, in Clark notation
// "{namespace}name": tw("id") is "{", then the tw namespace, then "}" and "id".
QString tw(const char *name)
{
    return QLatin1Char('{') + QString::fromLatin1(TWC::DavNamespaces::tw()) + QLatin1Char('}') + QLatin1String(name);
}

QString vy(const char *name)
{
    return QLatin1Char('{') + QString::fromLatin1(TWC::DavNamespaces::vy()) + QLatin1Char('}') + QLatin1String(name);
}

// The DAV: namespace is fixed, so no lookup is needed.
QString d(const char *name)
{
    return QStringLiteral("{DAV:}") + QLatin1String(name);
}

// A PROPFIND body written the way the client writes its listings.
QByteArray propfindBody(const QList<QByteArray> &props)
{
    // The body declares prefixes only for DAV: and the tw namespace; every other namespace is
    // declared on its own element.
    QByteArray body = "<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:tw=\"" + TWC::DavNamespaces::tw()
        + "\">\n  <d:prop>\n";
    // Each property arrives as "namespace:name" and is split at the last colon, because a
    // namespace given as a URI contains colons of its own; only the text after the last one is the
    // element name.
    for (const auto &p : props) {
        const auto colon = p.lastIndexOf(':');
        // A name without a colon is a DAV: property.
        if (colon < 0) {
            body += "    <d:" + p + " />\n";
        } else if (p.left(colon) == TWC::DavNamespaces::tw()) {
            body += "    <tw:" + p.mid(colon + 1) + " />\n";
        } else {
            // Any other namespace becomes the element's default namespace.
            body += "    <" + p.mid(colon + 1) + " xmlns=\"" + p.left(colon) + "\" />\n";
        }
    }
    return body + "  </d:prop>\n</d:propfind>\n";
}

QList<QByteArray> listingProperties()
{
    const auto t = TWC::DavNamespaces::tw() + ':';
    const auto v = TWC::DavNamespaces::vy() + ':';
    // Plain names are DAV: properties. The last one is known to no server, so every entry must
    // list it in a 404 propstat.
    return {"resourcetype", "getlastmodified", "getcontentlength", "getetag", "quota-available-bytes",
        "quota-used-bytes", t + "size", t + "id", t + "fileid", t + "downloadURL", t + "dDC", t + "permissions",
        t + "checksums", v + "is-encrypted", v + "metadata-files-live-photo", v + "share-attributes",
        t + "share-types", v + "is-mount-root", "http://example.org/unknown:colour"};
}

// One response of a multistatus: its href and its properties, sorted by the status of the propstat
// they came in.
struct DavEntry
{
    QString href;
    QMap<QString, QString> props; // Clark name -> content, child elements as "<name>text</name>"
    QStringList missing; // properties of 404 propstats
};

// Reads a property's content the way the client's listing parser does.
QString readContent(QXmlStreamReader &r)
{
    // Called right after a property's start element. depth counts the elements opened inside the
    // property, and the end element that takes depth below zero is the property's own, which ends
    // the loop. Children come out under their bare local names, so an empty collection element
    // inside resourcetype gives "<collection></collection>".
    QString out;
    int depth = 0;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            ++depth;
            out += QLatin1Char('<') + r.name().toString() + QLatin1Char('>');
        } else if (r.isCharacters()) {
            // Character data is taken as text with entities already resolved, so "&amp;" arrives
            // as "&".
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

// Walks the XML once, keeping a few flags instead of building a tree: props and status gather one
// propstat, and when the propstat ends its properties go to the entry's props (status 200) or to
// missing (404). Propstats with any other status are dropped.
QList<DavEntry> parseMultistatus(const QByteArray &xml, bool *ok)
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
            // Inside a prop every start element is a property, read whole by readContent, so its
            // children are never mistaken for DAV elements such as href.
            if (inProp) {
                props.insert(key, readContent(r));
            } else if (key == d("multistatus")) {
                // Without a multistatus root the document is reported as not ok, even when it is
                // well-formed XML.
                sawMultistatus = true;
            } else if (key == d("response")) {
                current = DavEntry();
            } else if (key == d("href")) {
                // readElementText also consumes the end element, so href and status never reach
                // the end-element branch.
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
                if (status.startsWith(QLatin1String("HTTP/1.1 200"))) {
                    // insert(map) merges, so a later 200 propstat adds to the entry's properties
                    // instead of replacing them.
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
    // Entries read before an XML error are still returned, so callers must check ok.
    return out;
}

// What send gathers from a finished QNetworkReply; status stays 0 when no HTTP answer arrived.
struct Reply
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // Header names are matched without regard to case, and the first match wins; an absent header
    // and an empty one both give an empty array.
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

// Lowercase hex, as toHex writes it, which is the form the server uses when it lists SHA1
// checksums.
QString sha1Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

} // namespace

// All slots share one TestServer with the users alice and bob, and one QNetworkAccessManager; Qt
// Test calls init before each slot and before each data row.
class TestTestServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    QNetworkAccessManager _nam;

    // davTarget gives the WebDAV path of a user's entry as bytes; TolerantMode lets QUrl keep the
    // percent escapes in it.
    QUrl davUrl(const QString &path, const QString &user = QStringLiteral("alice")) const
    {
        QUrl u = _server->url();
        u.setPath(QString::fromLatin1(_server->davTarget(user, path)), QUrl::TolerantMode);
        return u;
    }

    // Sends one request and blocks in a local event loop until it finishes. An empty user adds no
    // Authorization header, so a test can pass its own header in headers, or none at all.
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
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The 20 s timer bounds the wait when the server never answers; the reply then comes back
        // unfinished and its status is 0.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        // exec is skipped when the reply has already finished, because the finished signal has
        // then already been sent and would never arrive.
        if (!reply->isFinished()) {
            loop.exec();
        }
        Reply out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.error = reply->error();
        out.body = reply->readAll();
        out.headers = reply->rawHeaderPairs();
        // The reply belongs to _nam, so it is freed with deleteLater rather than deleted here.
        reply->deleteLater();
        return out;
    }

    // The default body asks for the properties the client asks for. A failed listing returns an
    // empty list and logs the answer, while replyOut still receives the raw reply.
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
        // value(0) gives an empty DavEntry when the listing failed, so property lookups on it
        // return empty strings.
        return propfind(path, "0").value(0);
    }

private slots:
    // One server for all tests, reset before each: testResetGivesAFreshServer shows that
    // nothing survives a reset.
    void initTestCase()
    {
        // Two users, so that tests can try to reach one user's files as the other.
        _server = std::make_unique<TestServer>(QStringList{QStringLiteral("alice"), QStringLiteral("bob")});
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void init()
    {
        // A reset before every test and every row keeps the files, faults and settings of one test
        // from reaching the next.
        QVERIFY2(_server->reset(), qPrintable(_server->errorString()));
    }

    void cleanupTestCase()
    {
        // The server is stopped here, while the application and its event loop still exist.
        _server.reset();
    }

    void testPropfindListing()
    {
        const QByteArray content = "hello world";
        // These files are written into the user's data folder, not through WebDAV, and must still
        // be listed.
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a file.txt"), content);
        TestUtils::writeFile(_server->userDir(), QStringLiteral("sub dir/inner.bin"), QByteArray(3000, 'x'));
        TestUtils::writeFile(_server->userDir(), QStringLiteral("Ünïcode.txt"), "u");

        Reply reply;
        // A Depth 1 listing of the root: the root itself and its three children; inner.bin lies
        // one level further down and is not listed.
        const auto entries = propfind(QString(), "1", &reply);
        QCOMPARE(reply.status, 207);
        QCOMPARE(reply.header("Content-Type"), QByteArray("application/xml; charset=utf-8"));
        QVERIFY(!reply.header("Date").isEmpty());
        QCOMPARE(entries.size(), 4);

        // The collection itself comes first; hrefs are percent-encoded, folders end in "/".
        QCOMPARE(entries[0].href, QStringLiteral("/remote.php/dav/files/alice/"));
        QStringList hrefs;
        for (const auto &e : entries.mid(1)) {
            hrefs << e.href;
        }
        // Sorting makes the check independent of the children's order; "%" sorts before "a", so
        // the encoded "Ü" name comes first.
        hrefs.sort();
        QCOMPARE(hrefs,
            QStringList({QStringLiteral("/remote.php/dav/files/alice/%C3%9Cn%C3%AFcode.txt"),
                QStringLiteral("/remote.php/dav/files/alice/a%20file.txt"),
                QStringLiteral("/remote.php/dav/files/alice/sub%20dir/")}));

        QMap<QString, DavEntry> byHref;
        for (const auto &e : entries) {
            byHref.insert(e.href, e);
        }
        const auto root = entries[0];
        const auto file = byHref.value(QStringLiteral("/remote.php/dav/files/alice/a%20file.txt"));
        const auto dir = byHref.value(QStringLiteral("/remote.php/dav/files/alice/sub%20dir/"));

        // Folders
        for (const auto &e : {root, dir}) {
            // readContent renders the empty collection element as an opening and closing pair.
            QCOMPARE(e.props.value(d("resourcetype")), QStringLiteral("<collection></collection>"));
            // Default letters: RGDNVCK for folders, RGDNVW for files.
            QCOMPARE(e.props.value(tw("permissions")), QStringLiteral("RGDNVCK"));
            QVERIFY(e.props.contains(d("quota-used-bytes")));
            QVERIFY(e.props.contains(d("quota-available-bytes")));
            QVERIFY(!e.props.contains(d("getcontentlength")));
        }
        // A folder's size is the sum of the files below it: 3000 for sub dir.
        QCOMPARE(dir.props.value(tw("size")), QStringLiteral("3000"));
        QCOMPARE(dir.props.value(d("quota-used-bytes")), QStringLiteral("3000"));
        // The root holds 3000 + 11 ("hello world") + 1 ("u") = 3012 bytes.
        QCOMPARE(root.props.value(tw("size")), QString::number(3000 + content.size() + 1));

        // Files
        QCOMPARE(file.props.value(d("resourcetype")), QString());
        QCOMPARE(file.props.value(d("getcontentlength")), QString::number(content.size()));
        QCOMPARE(file.props.value(tw("size")), QString::number(content.size()));
        QCOMPARE(file.props.value(tw("permissions")), QStringLiteral("RGDNVW"));
        // checksums holds checksum child elements, one of them with the SHA1 of the content.
        QVERIFY(file.props.value(tw("checksums")).contains(QStringLiteral("SHA1:") + sha1Hex(content)));
        QVERIFY(file.props.value(tw("checksums")).startsWith(QLatin1String("<checksum>")));
        QVERIFY(!file.props.contains(d("quota-used-bytes")));

        // Values common to all
        QSet<QString> etags;
        QSet<QString> fileIds;
        for (const auto &e : entries) {
            const auto etag = e.props.value(d("getetag"));
            // Every ETag is a non-empty string in double quotes.
            QVERIFY2(QRegularExpression(QStringLiteral("^\"[^\"]+\"$")).match(etag).hasMatch(), qPrintable(etag));
            etags.insert(etag);
            const auto fileId = e.props.value(tw("fileid"));
            // fileid is decimal digits only; the id must begin with that number padded with zeros
            // to 8 digits, so a fileid of 12 gives "00000012".
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]+$")).match(fileId).hasMatch(), qPrintable(fileId));
            fileIds.insert(fileId);
            // The id's leading digits are the numeric file id.
            QVERIFY(e.props.value(tw("id")).startsWith(QStringLiteral("%1").arg(fileId.toLongLong(), 8, 10, QLatin1Char('0'))));
            const auto modified = e.props.value(d("getlastmodified"));
            QVERIFY2(modified.endsWith(QLatin1String(" GMT")), qPrintable(modified));
            // The text is given a "+0000" offset in place of "GMT" before it is parsed as RFC
            // 2822.
            const auto parsed = QDateTime::fromString(QString(modified).replace(QLatin1String("GMT"), QLatin1String("+0000")), Qt::RFC2822Date);
            QVERIFY2(parsed.isValid(), qPrintable(modified));
            // The files were just written, so their times lie within ten minutes of now.
            QVERIFY(qAbs(parsed.secsTo(QDateTime::currentDateTimeUtc())) < 600);
            QCOMPARE(e.props.value(tw("share-types")), QString());
            // share-types must be present even when it is empty; its value alone could not tell
            // that apart from an absent property.
            QVERIFY(e.props.contains(tw("share-types")));
            QCOMPARE(e.props.value(vy("is-encrypted")), QStringLiteral("0"));
            QCOMPARE(e.props.value(vy("is-mount-root")), QStringLiteral("false"));
            QCOMPARE(e.props.value(vy("share-attributes")), QStringLiteral("[]"));
            // Asked for but not there: in the 404 propstat.
            QVERIFY(e.missing.contains(QStringLiteral("{http://example.org/unknown}colour")));
            // Names that no server knows and names this entry lacks both land in missing.
            QVERIFY(e.missing.contains(vy("metadata-files-live-photo")));
            QVERIFY(e.missing.contains(tw("downloadURL")));
        }
        // Every entry has its own ETag and its own file id.
        QCOMPARE(etags.size(), entries.size());
        QCOMPARE(fileIds.size(), entries.size());

        // Depth 0 answers with the entry alone, the same values.
        const auto single = propfind(QStringLiteral("sub dir"), "0");
        QCOMPARE(single.size(), 1);
        QCOMPARE(single[0].href, dir.href);
        QCOMPARE(single[0].props.value(d("getetag")), dir.props.value(d("getetag")));
        QCOMPARE(single[0].props.value(tw("id")), dir.props.value(tw("id")));
    }

    void testAllProperties_data()
    {
        QTest::addColumn<QByteArray>("body");
        // An empty body and an allprop body must both list every property.
        QTest::newRow("empty body") << QByteArray();
        QTest::newRow("allprop") << QByteArray(R"(<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:allprop/></d:propfind>)");
    }

    void testAllProperties()
    {
        QFETCH(QByteArray, body);
        TestUtils::writeFile(_server->userDir(), QStringLiteral("f.txt"), "abc");
        Reply reply;
        const auto entries = propfind(QStringLiteral("f.txt"), "0", &reply, body);
        QCOMPARE(entries.size(), 1);
        const auto &props = entries[0].props;
        for (const auto &name : {d("getetag"), d("getlastmodified"), d("getcontentlength"), d("resourcetype"), tw("id"),
                 tw("fileid"), tw("permissions"), tw("size"), tw("checksums"), vy("is-encrypted")}) {
            QVERIFY2(props.contains(name), qPrintable(name));
        }
        // The request named no property, so there is no 404 propstat.
        QVERIFY(entries[0].missing.isEmpty());
    }

    void testEtagsFollowChanges()
    {
        // An empty user name picks the default user, whose entries davUrl and entry then read as
        // alice.
        QVERIFY(_server->makeDir({}, QStringLiteral("a")));
        QVERIFY(_server->makeDir({}, QStringLiteral("a/b")));
        QVERIFY(_server->makeDir({}, QStringLiteral("x")));
        QVERIFY(_server->putFile({}, QStringLiteral("a/b/c.txt"), "one"));
        QVERIFY(_server->putFile({}, QStringLiteral("x/y.txt"), "why"));

        const QStringList paths = {QString(), QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c.txt"),
            QStringLiteral("x"), QStringLiteral("x/y.txt")};
        // Takes each path's ETag and id, with one Depth 0 listing per path.
        auto snapshot = [&] {
            QMap<QString, QPair<QString, QString>> out; // path -> (etag, file id)
            for (const auto &p : paths) {
                const auto e = entry(p);
                out.insert(p, {e.props.value(d("getetag")), e.props.value(tw("id"))});
            }
            return out;
        };
        const auto before = snapshot();

        // A new content changes the file's ETag and that of every folder above it, nothing else.
        QVERIFY(_server->putFile({}, QStringLiteral("a/b/c.txt"), "two"));
        const auto afterPut = snapshot();
        for (const auto &p : {QString(), QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c.txt")}) {
            QVERIFY2(afterPut[p].first != before[p].first, qPrintable(p));
        }
        for (const auto &p : {QStringLiteral("x"), QStringLiteral("x/y.txt")}) {
            QCOMPARE(afterPut[p].first, before[p].first);
        }
        // Replacing a file keeps its id.
        for (const auto &p : paths) {
            QCOMPARE(afterPut[p].second, before[p].second);
        }

        // Changes made straight in the data folder are noticed as well.
        TestUtils::writeFile(_server->userDir(), QStringLiteral("x/new.txt"), "new");
        const auto afterExternal = snapshot();
        QVERIFY(afterExternal[QString()].first != afterPut[QString()].first);
        QVERIFY(afterExternal[QStringLiteral("x")].first != afterPut[QStringLiteral("x")].first);
        QCOMPARE(afterExternal[QStringLiteral("x/y.txt")].first, afterPut[QStringLiteral("x/y.txt")].first);
        QCOMPARE(afterExternal[QStringLiteral("a")].first, afterPut[QStringLiteral("a")].first);

        // The removal changes a's ETag although c.txt lay in a/b, one level below; the Depth 1
        // listing holds only a and a/b.
        QVERIFY(QFile::remove(_server->userDir() + QStringLiteral("/a/b/c.txt")));
        const auto afterRemove = propfind(QStringLiteral("a"), "1");
        QCOMPARE(afterRemove.size(), 2);
        QVERIFY(afterRemove[0].props.value(d("getetag")) != afterExternal[QStringLiteral("a")].first);
    }

    // Discovery skips every folder whose ETag it knows: any change below a folder must give it
    // a new one, and a change elsewhere must not.
    void testEtagsUpTheTree_data()
    {
        // change is split at spaces into a verb, a path and, for MOVE, a destination, so no path
        // here may contain a space. Each changed list must follow the order of paths in the test
        // body, because the comparison depends on that order.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("changed"); // of: "", a, a/b, a/b/f.txt, x, x/y.txt

        const QStringList deep{QString(), QStringLiteral("a"), QStringLiteral("a/b")};
        QTest::newRow("PUT") << "PUT a/b/f.txt" << (deep + QStringList{QStringLiteral("a/b/f.txt")});
        // A new entry is not among the compared paths, so only the folders above it show.
        QTest::newRow("PUT new") << "PUT a/b/n.txt" << deep;
        QTest::newRow("MKCOL") << "MKCOL a/b/n" << deep;
        QTest::newRow("DELETE") << "DELETE a/b/f.txt" << deep;
        // The moved entry keeps its ETag; both places' folders change.
        QTest::newRow("MOVE") << "MOVE a/b/f.txt x/f.txt" << (deep + QStringList{QStringLiteral("x")});
        // Writes in the data folder count like WebDAV changes, on the file and on every folder
        // above it.
        QTest::newRow("data folder write") << "write a/b/f.txt" << (deep + QStringList{QStringLiteral("a/b/f.txt")});
        QTest::newRow("data folder new") << "write a/b/n.txt" << deep;
        QTest::newRow("data folder remove") << "remove a/b/f.txt" << deep;
        // Setting only the file time on disk counts as a change of the file.
        QTest::newRow("data folder time") << "touch a/b/f.txt" << (deep + QStringList{QStringLiteral("a/b/f.txt")});
        // Overriding a property through setProperties renews no ETag, unlike the permission calls
        // in testSharingCallsRenewEtags.
        QTest::newRow("property override") << "override a/b/f.txt" << QStringList();
    }

    void testEtagsUpTheTree()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, changed);
        // writeFile makes the folders a and a/b on its way.
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a/b/f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("x/y.txt"), "y");
        const QStringList paths{QString(), QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/f.txt"),
            QStringLiteral("x"), QStringLiteral("x/y.txt")};
        // After a move, a/b/f.txt is read at the destination instead, so its old ETag is compared
        // with the one it has there.
        auto etags = [&](const QString &moved = {}) {
            QMap<QString, QString> out;
            for (const auto &p : paths) {
                out.insert(p, entry(p == QLatin1String("a/b/f.txt") && !moved.isEmpty() ? moved : p).props.value(d("getetag")));
            }
            return out;
        };
        const auto before = etags();
        const auto words = change.split(QLatin1Char(' '));
        const auto verb = words[0];
        QString moved;
        if (verb == QLatin1String("PUT")) {
            QVERIFY(_server->putFile({}, words[1], "changed"));
        } else if (verb == QLatin1String("MKCOL")) {
            QVERIFY(_server->makeDir({}, words[1]));
        } else if (verb == QLatin1String("DELETE")) {
            QCOMPARE(send("DELETE", davUrl(words[1])).status, 204);
        } else if (verb == QLatin1String("MOVE")) {
            // The Destination is sent as a full encoded URL; testFileIdsSurviveMove also tries a
            // bare path.
            QCOMPARE(send("MOVE", davUrl(words[1]), {}, {{"Destination", davUrl(words[2]).toEncoded()}}).status, 201);
            moved = words[2];
        } else if (verb == QLatin1String("write")) {
            TestUtils::writeFile(_server->userDir(), words[1], "changed");
        } else if (verb == QLatin1String("remove")) {
            QVERIFY(QFile::remove(_server->userDir() + QLatin1Char('/') + words[1]));
        } else if (verb == QLatin1String("touch")) {
            QFile f(_server->userDir() + QLatin1Char('/') + words[1]);
            // setFileTime works only on an open file, so the file is opened first.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(1500000000), QFileDevice::FileModificationTime));
        } else if (verb == QLatin1String("override")) {
            QVERIFY(_server->setProperties({}, words[1], {{QStringLiteral("tw:permissions"), QStringLiteral("G")}}));
        }
        const auto after = etags(moved);
        // Built in the order of paths, the order the row's changed list must follow.
        QStringList actual;
        for (const auto &p : paths) {
            // A removed entry has no ETag to compare.
            if (!after.value(p).isEmpty() && after.value(p) != before.value(p)) {
                actual.append(p);
            }
        }
        QCOMPARE(actual, changed);
    }

    void testFileIdsSurviveMove()
    {
        TestUtils::writeFile(_server->userDir(), QStringLiteral("f.txt"), "content");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/inner.txt"), "inner");
        const auto fileId = entry(QStringLiteral("f.txt")).props.value(tw("id"));
        const auto innerId = entry(QStringLiteral("dir/inner.txt")).props.value(tw("id"));
        const auto innerEtag = entry(QStringLiteral("dir/inner.txt")).props.value(d("getetag"));
        QVERIFY(!fileId.isEmpty());

        auto reply = send("MOVE", davUrl(QStringLiteral("f.txt")), {},
            {{"Destination", davUrl(QStringLiteral("dir/renamed file.txt")).toEncoded()}});
        QCOMPARE(reply.status, 201);
        // The answer to MOVE names the moved entry's id in TW-FileId.
        QCOMPARE(reply.header("TW-FileId"), fileId.toLatin1());
        QCOMPARE(entry(QStringLiteral("dir/renamed file.txt")).props.value(tw("id")), fileId);
        // The old path is gone: a Depth 0 PROPFIND there answers 404.
        QCOMPARE(send("PROPFIND", davUrl(QStringLiteral("f.txt")), {}, {{"Depth", "0"}}).status, 404);
        QVERIFY(QFile::exists(_server->userDir() + QStringLiteral("/dir/renamed file.txt")));

        // A folder moves with everything below it; a Destination may be a bare path.
        reply = send("MOVE", davUrl(QStringLiteral("dir")), {}, {{"Destination", _server->davTarget({}, QStringLiteral("moved"))}});
        QCOMPARE(reply.status, 201);
        QCOMPARE(entry(QStringLiteral("moved/inner.txt")).props.value(tw("id")), innerId);
        // Moving the folder changes neither the id nor the ETag of the file inside it.
        QCOMPARE(entry(QStringLiteral("moved/inner.txt")).props.value(d("getetag")), innerEtag);
        QCOMPARE(entry(QStringLiteral("moved/renamed file.txt")).props.value(tw("id")), fileId);
    }

    void testRange_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentRange");

        QTest::newRow("no range") << QByteArray() << 200 << QByteArray("0123456789") << QByteArray();
        QTest::newRow("middle") << QByteArray("bytes=2-5") << 206 << QByteArray("2345") << QByteArray("bytes 2-5/10");
        QTest::newRow("open end") << QByteArray("bytes=7-") << 206 << QByteArray("789") << QByteArray("bytes 7-9/10");
        QTest::newRow("suffix") << QByteArray("bytes=-3") << 206 << QByteArray("789") << QByteArray("bytes 7-9/10");
        QTest::newRow("end beyond size") << QByteArray("bytes=8-100") << 206 << QByteArray("89") << QByteArray("bytes 8-9/10");
        QTest::newRow("start at size") << QByteArray("bytes=10-") << 416 << QByteArray() << QByteArray("bytes */10");
        QTest::newRow("reversed is ignored") << QByteArray("bytes=5-2") << 200 << QByteArray("0123456789") << QByteArray();
    }

    void testRange()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentRange);

        TestUtils::writeFile(_server->userDir(), QStringLiteral("digits.txt"), "0123456789");
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!range.isEmpty()) {
            headers.append({"Range", range});
        }
        const auto reply = send("GET", davUrl(QStringLiteral("digits.txt")), {}, headers);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.header("Content-Range"), contentRange);
        // A 416 answer's body is not checked; every body that is served carries the ETag and the
        // file id.
        if (status != 416) {
            QCOMPARE(reply.body, body);
            QVERIFY(!reply.header("ETag").isEmpty());
            QVERIFY(!reply.header("TW-FileId").isEmpty());
        }
    }

    // After each request, the paths in existAfter and goneAfter are checked on disk, in the data
    // folder.
    void testWebDavStatusCodes_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QByteArray>("overwrite");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("existAfter");
        QTest::addColumn<QStringList>("goneAfter");

        using L = QStringList;
        // Before each row: a.txt, other.txt, dir/b.txt
        QTest::newRow("MKCOL new") << QByteArray("MKCOL") << "new" << QString() << QByteArray() << 201 << L{"new"} << L{};
        // MKCOL on an existing folder leaves the folder and its content alone.
        QTest::newRow("MKCOL existing") << QByteArray("MKCOL") << "dir" << QString() << QByteArray() << 405 << L{"dir/b.txt"} << L{};
        QTest::newRow("MKCOL no parent") << QByteArray("MKCOL") << "missing/new" << QString() << QByteArray() << 409 << L{} << L{"missing"};
        QTest::newRow("MOVE new name") << QByteArray("MOVE") << "a.txt" << "c.txt" << QByteArray() << 201 << L{"c.txt"} << L{"a.txt"};
        QTest::newRow("MOVE replaces") << QByteArray("MOVE") << "a.txt" << "other.txt" << QByteArray("T") << 204 << L{"other.txt"} << L{"a.txt"};
        // Without an Overwrite header an existing target is replaced, as with "T".
        QTest::newRow("MOVE replaces by default") << QByteArray("MOVE") << "a.txt" << "other.txt" << QByteArray() << 204 << L{"other.txt"} << L{"a.txt"};
        QTest::newRow("MOVE no overwrite") << QByteArray("MOVE") << "a.txt" << "other.txt" << QByteArray("F") << 412 << L{"a.txt", "other.txt"} << L{};
        QTest::newRow("MOVE missing source") << QByteArray("MOVE") << "nothing.txt" << "c.txt" << QByteArray() << 404 << L{} << L{"c.txt"};
        QTest::newRow("MOVE no parent") << QByteArray("MOVE") << "a.txt" << "missing/c.txt" << QByteArray() << 409 << L{"a.txt"} << L{"missing"};
        // A folder cannot move into its own subfolder, and nothing is made there.
        QTest::newRow("MOVE into itself") << QByteArray("MOVE") << "dir" << "dir/sub" << QByteArray() << 409 << L{"dir/b.txt"} << L{"dir/sub"};
        QTest::newRow("DELETE file") << QByteArray("DELETE") << "a.txt" << QString() << QByteArray() << 204 << L{"other.txt"} << L{"a.txt"};
        QTest::newRow("DELETE folder") << QByteArray("DELETE") << "dir" << QString() << QByteArray() << 204 << L{} << L{"dir"};
        QTest::newRow("DELETE missing") << QByteArray("DELETE") << "nothing.txt" << QString() << QByteArray() << 404 << L{} << L{};
        // The empty path is the user's root, which cannot be deleted.
        QTest::newRow("DELETE root") << QByteArray("DELETE") << "" << QString() << QByteArray() << 403 << L{"a.txt"} << L{};
        QTest::newRow("PUT new") << QByteArray("PUT") << "new.txt" << QString() << QByteArray() << 201 << L{"new.txt"} << L{};
        QTest::newRow("PUT replace") << QByteArray("PUT") << "a.txt" << QString() << QByteArray() << 204 << L{"a.txt"} << L{};
        QTest::newRow("PUT no parent") << QByteArray("PUT") << "missing/x.txt" << QString() << QByteArray() << 409 << L{} << L{"missing"};
        // PUT onto a folder's path is refused, and the folder keeps its file.
        QTest::newRow("PUT on folder") << QByteArray("PUT") << "dir" << QString() << QByteArray() << 409 << L{"dir/b.txt"} << L{};
        QTest::newRow("GET missing") << QByteArray("GET") << "nothing.txt" << QString() << QByteArray() << 404 << L{} << L{};
        QTest::newRow("PROPFIND missing") << QByteArray("PROPFIND") << "nothing" << QString() << QByteArray() << 404 << L{} << L{};
        // A method the server does not know answers 501 and leaves the file alone.
        QTest::newRow("unknown verb") << QByteArray("FROBNICATE") << "a.txt" << QString() << QByteArray() << 501 << L{"a.txt"} << L{};
    }

    void testWebDavStatusCodes()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QString, destination);
        QFETCH(QByteArray, overwrite);
        QFETCH(int, status);
        QFETCH(QStringList, existAfter);
        QFETCH(QStringList, goneAfter);

        TestUtils::writeFile(_server->userDir(), QStringLiteral("a.txt"), "a");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("other.txt"), "other");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/b.txt"), "b");

        QList<QPair<QByteArray, QByteArray>> headers;
        if (!destination.isEmpty()) {
            headers.append({"Destination", davUrl(destination).toEncoded()});
        }
        if (!overwrite.isEmpty()) {
            headers.append({"Overwrite", overwrite});
        }
        // Only PUT carries a body.
        const auto reply = send(verb, davUrl(path), verb == "PUT" ? QByteArray("data") : QByteArray(), headers);
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.header("Date").isEmpty());
        // Every error answer carries an XML body with an exception element that names a DAV
        // exception class.
        if (status >= 400) {
            QCOMPARE(reply.header("Content-Type"), QByteArray("application/xml; charset=utf-8"));
            QVERIFY2(reply.body.contains("<s:exception>Sabre\\DAV\\Exception\\"), reply.body.constData());
        }
        // A new folder's id comes back in TW-FileId.
        if (status == 201 && verb == "MKCOL") {
            QVERIFY(!reply.header("TW-FileId").isEmpty());
        }
        for (const auto &p : existAfter) {
            QVERIFY2(QFile::exists(_server->userDir() + QLatin1Char('/') + p), qPrintable(p));
        }
        for (const auto &p : goneAfter) {
            QVERIFY2(!QFile::exists(_server->userDir() + QLatin1Char('/') + p), qPrintable(p));
        }
    }

    void testErrorBody()
    {
        const auto reply = send("GET", davUrl(QStringLiteral("nothing.txt")));
        QCOMPARE(reply.status, 404);
        // The root of the error document is error, in the DAV: namespace; its children are read by
        // name, and any others are skipped.
        QXmlStreamReader r(reply.body);
        QVERIFY(r.readNextStartElement());
        QCOMPARE(r.name(), QLatin1String("error"));
        QCOMPARE(r.namespaceUri(), davNs);
        QString exception;
        QString message;
        while (r.readNextStartElement()) {
            if (r.name() == QLatin1String("exception")) {
                exception = r.readElementText();
            } else if (r.name() == QLatin1String("message")) {
                message = r.readElementText();
            } else {
                r.skipCurrentElement();
            }
        }
        QCOMPARE(exception, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"));
        // The message names the requested path.
        QVERIFY(message.contains(QLatin1String("nothing.txt")));
    }

    // listed is compared with startsWith, so each row gives only the checksums that must come
    // first.
    void testUploadChecksum_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("listed"); // expected start of the listed checksums

        const QByteArray content = "checksum me";
        const auto sha1 = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        const auto md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
        // Without a TW-Checksum header the server computes SHA1 and MD5 itself and lists them in
        // that order.
        QTest::newRow("none: computed") << QByteArray() << 201 << QString::fromLatin1("<checksum>SHA1:" + sha1 + " MD5:" + md5);
        // The closing tag right after the SHA1 shows that no computed checksum is added to a
        // declared one.
        QTest::newRow("SHA1 kept") << "SHA1:" + sha1 << 201 << QString::fromLatin1("<checksum>SHA1:" + sha1 + "</checksum>");
        // The checksum type is matched without regard to case, and the value is stored as it was
        // sent.
        QTest::newRow("letter case ignored") << "sha1:" + sha1.toUpper() << 201 << QString::fromLatin1("<checksum>sha1:" + sha1.toUpper());
        QTest::newRow("Adler32 with a leading zero") << QByteArray("Adler32:01a3c0446") << 201 << QStringLiteral("<checksum>Adler32:01a3c0446");
        // A SHA1 that does not match the content is refused with 400, and the file is not stored.
        QTest::newRow("wrong") << "SHA1:" + QByteArray(40, '0') << 400 << QString();
        // A type the server cannot check is stored as given.
        QTest::newRow("unknown type stored") << QByteArray("CRC99:abc") << 201 << QStringLiteral("<checksum>CRC99:abc");
    }

    void testUploadChecksum()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, status);
        QFETCH(QString, listed);

        QList<QPair<QByteArray, QByteArray>> headers;
        if (!header.isEmpty()) {
            headers.append({"TW-Checksum", header});
        }
        const auto reply = send("PUT", davUrl(QStringLiteral("c.txt")), "checksum me", headers);
        QCOMPARE(reply.status, status);
        if (status != 201) {
            QVERIFY(!QFile::exists(_server->userDir() + QStringLiteral("/c.txt")));
            return;
        }
        const auto value = entry(QStringLiteral("c.txt")).props.value(tw("checksums"));
        QVERIFY2(value.startsWith(listed), qPrintable(value));
        // A download names the checksum the upload declared.
        QCOMPARE(send("GET", davUrl(QStringLiteral("c.txt"))).header("TW-Checksum"), header);
    }

    void testUploadModificationTime()
    {
        // The time is sent in X-TW-Mtime; header() ignores case, so the answer's X-TW-MTime is
        // found either way.
        const auto reply = send("PUT", davUrl(QStringLiteral("m.txt")), "m", {{"X-TW-Mtime", "1500000000"}});
        QCOMPARE(reply.status, 201);
        QCOMPARE(reply.header("X-TW-MTime"), QByteArray("accepted"));
        // The listing shows the same second, 1500000000, as an HTTP date in GMT.
        QCOMPARE(entry(QStringLiteral("m.txt")).props.value(d("getlastmodified")), QStringLiteral("Fri, 14 Jul 2017 02:40:00 GMT"));
        // The file on disk carries the time too, not only the listing.
        QCOMPARE(QFileInfo(_server->userDir() + QStringLiteral("/m.txt")).lastModified().toSecsSinceEpoch(), 1500000000);
    }

    void testAuthentication_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("status");

        // Every failed login gives 401: no header, a wrong password, an unknown user, another
        // scheme, and Basic credentials that cannot be decoded.
        QTest::newRow("no credentials") << QByteArray() << "alice" << 401;
        QTest::newRow("wrong password") << QByteArray("Basic " + QByteArray("alice:wrong").toBase64()) << "alice" << 401;
        QTest::newRow("unknown user") << QByteArray("Basic " + QByteArray("carol:x").toBase64()) << "alice" << 401;
        QTest::newRow("not basic") << QByteArray("Bearer abc") << "alice" << 401;
        QTest::newRow("garbage") << QByteArray("Basic %%%") << "alice" << 401;
        QTest::newRow("right") << QByteArray("alice") << "alice" << 207;
        // The right login for alice does not open bob's files: that gives 403, not 401.
        QTest::newRow("other user's files") << QByteArray("alice") << "bob" << 403;
    }

    void testAuthentication()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(QString, owner);
        QFETCH(int, status);

        if (authorization == "alice") {
            authorization = _server->authorizationHeader(QStringLiteral("alice"));
        }
        QList<QPair<QByteArray, QByteArray>> headers{{"Depth", "0"}};
        if (!authorization.isEmpty()) {
            headers.append({"Authorization", authorization});
        }
        // send gets an empty user, so the row's header is the only Authorization header sent.
        const auto reply = send("PROPFIND", davUrl(QString(), owner), {}, headers, QString());
        QCOMPARE(reply.status, status);
        if (status == 401) {
            // A 401 carries a Basic challenge. Nothing answers it here, so Qt reports
            // AuthenticationRequiredError.
            QVERIFY2(reply.header("WWW-Authenticate").startsWith("Basic realm=\""), reply.header("WWW-Authenticate").constData());
            QCOMPARE(reply.error, QNetworkReply::AuthenticationRequiredError);
        }
        // The user endpoint asks for a login as well; status.php never does.
        const auto user = send("GET", _server->url().resolved(QUrl(QStringLiteral("/ocs/v1.php/cloud/user?format=json"))), {},
            authorization.isEmpty() ? QList<QPair<QByteArray, QByteArray>>() : QList<QPair<QByteArray, QByteArray>>{{"Authorization", authorization}},
            QString());
        // The login in the 403 row is valid, so the user endpoint answers that row with 200.
        QCOMPARE(user.status, status == 401 ? 401 : 200);
        // status.php answers without any login in every row.
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/status.php"))), {}, {}, QString()).status, 200);
    }

    void testStatusAndMaintenance()
    {
        const auto statusUrl = _server->url().resolved(QUrl(QStringLiteral("/status.php")));
        auto reply = send("GET", statusUrl, {}, {}, QString());
        QCOMPARE(reply.status, 200);
        QVERIFY(!reply.header("Date").isEmpty());
        auto status = QJsonDocument::fromJson(reply.body).object();
        // A working server reports that it is installed, not in maintenance, and needs no database
        // upgrade.
        QCOMPARE(status.value(QStringLiteral("installed")).toBool(), true);
        QCOMPARE(status.value(QStringLiteral("maintenance")).toBool(), false);
        QCOMPARE(status.value(QStringLiteral("needsDbUpgrade")).toBool(), false);
        // The longer version string starts with versionstring.
        QVERIFY(status.value(QStringLiteral("version")).toString().startsWith(status.value(QStringLiteral("versionstring")).toString()));
        QVERIFY(status.value(QStringLiteral("productname")).isString());
        QVERIFY(status.value(QStringLiteral("edition")).isString());
        // This endpoint answers 204 with no body.
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/index.php/204"))), {}, {}, QString()).status, 204);

        // setStatus changes only the keys it is given, so installed stays true.
        QVERIFY(_server->setStatus({{QStringLiteral("maintenance"), true}}));
        status = QJsonDocument::fromJson(send("GET", statusUrl, {}, {}, QString()).body).object();
        QCOMPARE(status.value(QStringLiteral("maintenance")).toBool(), true);
        QCOMPARE(status.value(QStringLiteral("installed")).toBool(), true);
        reply = send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}});
        // In maintenance, WebDAV answers 503 with a ServiceUnavailable exception, and the 204
        // endpoint answers 503 as well.
        QCOMPARE(reply.status, 503);
        QVERIFY(reply.body.contains(">Sabre\\DAV\\Exception\\ServiceUnavailable<"));
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/index.php/204"))), {}, {}, QString()).status, 503);

        QVERIFY(_server->setStatus({{QStringLiteral("maintenance"), false}}));
        // Leaving maintenance brings the listing back.
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}}).status, 207);
    }

    void testOcs_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("statuscode");

        // v1 reports status code 100 in the OCS meta block, and v2 reports 200.
        QTest::newRow("v1 capabilities") << "/ocs/v1.php/cloud/capabilities" << 100;
        QTest::newRow("v2 capabilities") << "/ocs/v2.php/cloud/capabilities" << 200;
        QTest::newRow("v1 user") << "/ocs/v1.php/cloud/user" << 100;
    }

    void testOcs()
    {
        QFETCH(QString, path);
        QFETCH(int, statuscode);

        QUrl url = _server->url();
        url.setPath(path);
        url.setQuery(QStringLiteral("format=json"));
        // The HTTP status is 200 on both versions; the OCS code is inside the body.
        const auto reply = send("GET", url, {}, {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(reply.status, 200);
        // Compact JSON: listeners find the status code with a plain text pattern.
        QVERIFY2(reply.body.contains("\"statuscode\":" + QByteArray::number(statuscode)), reply.body.constData());
        const auto ocs = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject();
        QCOMPARE(ocs.value(QStringLiteral("meta")).toObject().value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
        QCOMPARE(ocs.value(QStringLiteral("meta")).toObject().value(QStringLiteral("statuscode")).toInt(), statuscode);
        const auto data = ocs.value(QStringLiteral("data")).toObject();
        // The user row ends here; only the capabilities rows go on to the replacement and XML
        // checks.
        if (path.endsWith(QLatin1String("user"))) {
            QCOMPARE(data.value(QStringLiteral("id")).toString(), QStringLiteral("alice"));
            QVERIFY(!data.value(QStringLiteral("display-name")).toString().isEmpty());
            QVERIFY(data.value(QStringLiteral("quota")).toObject().contains(QStringLiteral("used")));
            return;
        }
        QVERIFY(!data.value(QStringLiteral("capabilities")).toObject().isEmpty());
        QVERIFY(!data.value(QStringLiteral("capabilities")).toObject().value(QStringLiteral("core")).toObject()
                     .value(QStringLiteral("status")).toObject().value(QStringLiteral("version")).toString().isEmpty());

        // Tests replace the document.
        const QJsonObject replacement{{QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}}}};
        // setCapabilities replaces the whole capabilities object: the answer equals the
        // replacement, with nothing of the defaults left.
        QVERIFY(_server->setCapabilities(replacement));
        // This request sends no OCS-APIREQUEST header and is still answered.
        const auto replaced = QJsonDocument::fromJson(send("GET", url).body).object();
        QCOMPARE(replaced.value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("capabilities")).toObject(),
            replacement);

        // Without format=json the envelope is XML with the same status code.
        url.setQuery(QString());
        const auto xml = send("GET", url);
        QVERIFY(xml.body.startsWith("<?xml version=\"1.0\"?>"));
        QVERIFY(xml.body.contains("<statuscode>" + QByteArray::number(statuscode) + "</statuscode>"));
    }

    void testPropertyOverrides()
    {
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/f.txt"), "f");
        // Names take the "tw:" prefix or the full namespace URI. A string sets the value, "0,3"
        // becomes one share-type element per number, and a JSON null removes the property.
        QVERIFY(_server->setProperties({}, QStringLiteral("dir/f.txt"),
            {{QStringLiteral("tw:permissions"), QStringLiteral("GD")}, {QStringLiteral("tw:share-types"), QStringLiteral("0,3")},
                {QString::fromLatin1(TWC::DavNamespaces::vy() + ":is-encrypted"), QJsonValue::Null}}));
        auto e = entry(QStringLiteral("dir/f.txt"));
        QCOMPARE(e.props.value(tw("permissions")), QStringLiteral("GD"));
        QCOMPARE(e.props.value(tw("share-types")), QStringLiteral("<share-type>0</share-type><share-type>3</share-type>"));
        // A removed property is listed as missing, in the 404 propstat.
        QVERIFY(e.missing.contains(vy("is-encrypted")));
        // Overrides belong to the entry and move with it.
        QCOMPARE(send("MOVE", davUrl(QStringLiteral("dir")), {}, {{"Destination", davUrl(QStringLiteral("moved")).toEncoded()}}).status, 201);
        QCOMPARE(entry(QStringLiteral("moved/f.txt")).props.value(tw("permissions")), QStringLiteral("GD"));
        // The old path has no entry any more, so setting properties there fails.
        QVERIFY(!_server->setProperties({}, QStringLiteral("dir/f.txt"), {{QStringLiteral("tw:permissions"), QStringLiteral("G")}}));
    }

    void testRecordedRequests()
    {
        // Recording starts empty, so the two requests below are the first ones recorded.
        QVERIFY(_server->clearRecordedRequests());
        const auto reply = send("PUT", davUrl(QStringLiteral("Ä b.txt")), "payload", {{"X-Test-Header", "value 1"}});
        QCOMPARE(reply.status, 201);
        // send adds alice's login here too, though status.php needs none.
        send("GET", _server->url().resolved(QUrl(QStringLiteral("/status.php"))));

        const auto requests = _server->recordedRequests();
        QCOMPARE(requests.size(), 2); // control calls are not recorded
        const auto &put = requests[0];
        QCOMPARE(put.method, QByteArray("PUT"));
        // path is decoded, while rawPath is the target as it went over the wire.
        QCOMPARE(put.path, QStringLiteral("/remote.php/dav/files/alice/Ä b.txt"));
        QCOMPARE(put.rawPath, QByteArray("/remote.php/dav/files/alice/%C3%84%20b.txt"));
        // Header lookup ignores case.
        QCOMPARE(put.header("x-test-header"), QByteArray("value 1"));
        QCOMPARE(put.header("Authorization"), _server->authorizationHeader(QStringLiteral("alice")));
        // bodyLength counts the 7 bytes of "payload", and bodyKept says that the body itself was
        // stored.
        QCOMPARE(put.bodyLength, 7);
        QVERIFY(put.bodyKept);
        QCOMPARE(put.body, QByteArray("payload"));
        QCOMPARE(put.status, 201);
        QCOMPARE(put.user, QStringLiteral("alice"));
        QCOMPARE(requests[1].path, QStringLiteral("/status.php"));
        // status.php does no login, so its record names no user although the request carried
        // alice's header.
        QVERIFY(requests[1].user.isEmpty());
        // recordedRequests takes a method and a path prefix, so "/status" matches "/status.php".
        QCOMPARE(_server->recordedRequests("GET", QStringLiteral("/status")).size(), 1);

        // A prefix of "/" takes every request; the exact lookup only those to that very path,
        // whatever came in between (here the front page's redirect to the login page). Qt may
        // send a request once more on a new connection, so the lookups are compared with the
        // whole record rather than counted.
        send("GET", _server->url());
        send("GET", _server->url().resolved(QUrl(QStringLiteral("/status.php?x=1"))));
        const auto all = _server->recordedRequests();
        // Turns each record into "METHOD path?query", so the query is part of the compared text.
        const auto pathsOf = [](const QList<TestServer::RecordedRequest> &list) {
            QStringList paths;
            for (const auto &r : list) {
                paths.append(QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path + QLatin1Char('?') + QString::fromLatin1(r.query));
            }
            return paths;
        };
        const auto allPaths = pathsOf(all);
        // An empty method takes every method.
        QCOMPARE(pathsOf(_server->recordedRequests(QByteArray(), QStringLiteral("/"))), allPaths);
        QCOMPARE(pathsOf(_server->recordedRequests("GET", QStringLiteral("/"))), allPaths.filter(QRegularExpression(QStringLiteral("^GET "))));
        QVERIFY(allPaths.contains(QStringLiteral("GET /index.php/login?")));
        // recordedRequestsTo matches the path alone; the query is not part of it, so
        // "/status.php?x=1" counts as "/status.php".
        const auto front = pathsOf(_server->recordedRequestsTo("GET", QStringLiteral("/")));
        QVERIFY(!front.isEmpty());
        QCOMPARE(front, allPaths.filter(QRegularExpression(QStringLiteral("^GET /\\?$"))));
        const auto status = pathsOf(_server->recordedRequestsTo("GET", QStringLiteral("/status.php")));
        QCOMPARE(status, allPaths.filter(QRegularExpression(QStringLiteral("^GET /status\\.php\\?"))));
        QVERIFY(status.contains(QStringLiteral("GET /status.php?x=1")));
        // The exact lookup is not a prefix match, and the method must match as well.
        QVERIFY(_server->recordedRequestsTo("GET", QStringLiteral("/status")).isEmpty());
        QVERIFY(_server->recordedRequestsTo("PUT", QStringLiteral("/status.php")).isEmpty());
        // Decoded paths, as recorded; "&", "+" and "%" in the looked-up path stay themselves.
        QVERIFY(!_server->recordedRequestsTo("PUT", QStringLiteral("/remote.php/dav/files/alice/Ä b.txt")).isEmpty());
        send("PUT", davUrl(QStringLiteral("a&b+c%.txt")), "x");
        QVERIFY(!_server->recordedRequestsTo({}, QStringLiteral("/remote.php/dav/files/alice/a&b+c%.txt")).isEmpty());
        // The control endpoint refuses a match mode it does not know with 400.
        QCOMPARE(_server->request("GET", "/control/requests?match=fuzzy", {}, {{"X-Control-Token", _server->controlToken()}}).status, 400);

        QVERIFY(_server->clearRecordedRequests());
        QVERIFY(_server->recordedRequests().isEmpty());
    }

    void testInjectedStatus()
    {
        // A Fault is matched by method and path; status, body and headers make up its answer, and
        // count says how many requests it takes. injectFault returns a positive id, or 0 when it
        // refuses the fault.
        TestServer::Fault fault;
        fault.method = "PROPFIND";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/");
        fault.status = 503;
        fault.body = "<d:error xmlns:d=\"DAV:\"/>";
        fault.headers = {{"TW-ErrorString", "busy"}};
        fault.count = 2;
        QVERIFY(_server->injectFault(fault) > 0);

        // Other methods and paths pass.
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/status.php")))).status, 200);
        for (int i = 0; i < 2; ++i) {
            const auto reply = send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}});
            QCOMPARE(reply.status, 503);
            QCOMPARE(reply.body, fault.body);
            QCOMPARE(reply.header("TW-ErrorString"), QByteArray("busy"));
            // An injected answer still carries a Date header.
            QVERIFY(!reply.header("Date").isEmpty());
        }
        // After two answers the fault is used up.
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}}).status, 207);

        // A regular expression, for every request until reset.
        fault = {};
        // fault = {} clears every field of the first fault. With Regex the path is a regular
        // expression over the request path; no method is set, so every method matches, and a count
        // of -1 never runs out.
        fault.path = QStringLiteral("\\.txt$");
        fault.match = TestServer::Fault::Match::Regex;
        fault.status = 500;
        fault.count = -1;
        QVERIFY(_server->injectFault(fault) > 0);
        QCOMPARE(send("PUT", davUrl(QStringLiteral("x.txt")), "x").status, 500);
        QCOMPARE(send("PUT", davUrl(QStringLiteral("x.txt")), "x").status, 500);
        QCOMPARE(send("PUT", davUrl(QStringLiteral("x.bin")), "x").status, 201);
        // resetFaults removes the fault without resetting the files.
        QVERIFY(_server->resetFaults());
        QCOMPARE(send("PUT", davUrl(QStringLiteral("x.txt")), "x").status, 201);

        // An empty prefix takes every path. The three PROPFINDs are recorded with the status each
        // one got, injected or not.
        const auto recorded = _server->recordedRequests("PROPFIND", QString());
        QCOMPARE(recorded.size(), 3);
        QCOMPARE(recorded[0].status, 503);
        QCOMPARE(recorded[2].status, 207);
    }

    void testInjectedDelay()
    {
        // The delay applies to GET on /status.php; the answer itself stays normal.
        QVERIFY(_server->injectDelay("GET", QStringLiteral("/status.php"), 300) > 0);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/status.php")))).status, 200);
        // Checking for 290 rather than 300 allows for timer granularity.
        QVERIFY2(timer.elapsed() >= 290, qPrintable(QString::number(timer.elapsed())));
        // Invalid faults are refused.
        TestServer::Fault invalid;
        invalid.path = QStringLiteral("/");
        // A fault that gives only a path is refused.
        QCOMPARE(_server->injectFault(invalid), 0);
        invalid.status = 200;
        invalid.drop = true;
        // Answering with a status and dropping the connection cannot be combined, so this is
        // refused too.
        QCOMPARE(_server->injectFault(invalid), 0);
    }

    void testDroppedConnection()
    {
        // Qt sends a request once more when the connection closes without an answer, so two
        // drops make one failed request.
        QVERIFY(_server->injectDrop("GET", QStringLiteral("/status.php"), 2) > 0);
        const auto statusUrl = _server->url().resolved(QUrl(QStringLiteral("/status.php")));
        const auto dropped = send("GET", statusUrl);
        QCOMPARE(dropped.error, QNetworkReply::RemoteHostClosedError);
        // No HTTP answer arrived, so the status is 0.
        QCOMPARE(dropped.status, 0);
        QCOMPARE(send("GET", statusUrl).status, 200);

        const auto recorded = _server->recordedRequests("GET", QStringLiteral("/status.php"));
        // Both drops are recorded with status 0, followed by the answer to the next send.
        QCOMPARE(recorded.size(), 3);
        QCOMPARE(recorded[0].status, 0);
        QCOMPARE(recorded[1].status, 0);
        QCOMPARE(recorded[2].status, 200);

        // A dropped upload: the body was read, nothing was stored.
        QVERIFY(_server->injectDrop("PUT", QStringLiteral("/remote.php/"), 2) > 0);
        // The prefix match takes every PUT below /remote.php/, so this upload fails just as the
        // GET did.
        QCOMPARE(send("PUT", davUrl(QStringLiteral("up.txt")), "body").error, QNetworkReply::RemoteHostClosedError);
        QVERIFY(!QFile::exists(_server->userDir() + QStringLiteral("/up.txt")));
        // The server read all 4 bytes of "body" before it dropped the connection.
        QCOMPARE(_server->recordedRequests("PUT", QString()).value(0).bodyLength, 4);
    }

    void testTruncatedBodyAndRedirect()
    {
        // With truncateAt 4, the status line and headers are sent, and the connection closes after
        // 4 of the body's 10 bytes.
        TestServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/cut");
        fault.status = 200;
        fault.body = "0123456789";
        fault.truncateAt = 4;
        QVERIFY(_server->injectFault(fault) > 0);
        const auto cut = send("GET", _server->url().resolved(QUrl(QStringLiteral("/cut"))));
        // The status line arrived, the body did not.
        QCOMPARE(cut.status, 200);
        // Qt notices the short body and reports an error.
        QVERIFY(cut.error != QNetworkReply::NoError);
        QVERIFY(cut.body.size() < 10);

        fault.truncateAt = -1;
        fault.drop = true;
        QCOMPARE(_server->injectFault(fault), 0); // a cut needs an answer, not a drop

        // A one-time redirect: status 308 with the given Location.
        QVERIFY(_server->injectRedirect("GET", QStringLiteral("/from"), 308, "/status.php") > 0);
        // _server->request does not follow the Location, so the 308 itself is seen.
        const auto moved = _server->request("GET", "/from");
        QCOMPARE(moved.status, 308);
        QCOMPARE(moved.header("Location"), QByteArray("/status.php"));
        // /from does not exist, so once the redirect is used up the path answers 404.
        QCOMPARE(_server->request("GET", "/from").status, 404); // used up
    }

    // A served answer compressed for a client that accepts gzip, optionally padded with
    // blanks into a bomb that stays well-formed XML once unpacked.
    void testCompressedAnswer()
    {
        TestServer::Fault fault;
        fault.method = "PROPFIND";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/");
        fault.gzip = true;
        // The padding is 2 MiB, and a count of 3 covers the three requests below.
        fault.inflate = 2 * 1024 * 1024;
        fault.count = 3;
        QVERIFY(_server->injectFault(fault) > 0);

        // authorizationHeader without a user gives the default user's login.
        const TestServer::Headers headers = {{"Authorization", _server->authorizationHeader()}, {"Depth", "0"}};
        // A raw request is not unpacked. This Accept-Encoding weights gzip lower than deflate, and
        // gzip is still chosen.
        const auto raw = _server->request("PROPFIND", _server->davTarget({}, {}), {}, headers + TestServer::Headers{{"Accept-Encoding", "deflate, gzip;q=0.5"}});
        QCOMPARE(raw.status, 207);
        QCOMPARE(raw.header("Content-Encoding"), QByteArray("gzip"));
        QVERIFY(raw.body.startsWith("\x1f\x8b"));
        // The padding compresses to well under 64 KiB.
        QVERIFY2(raw.body.size() < 64 * 1024, QByteArray::number(raw.body.size()));

        // Unpacked (the network library does that) it is the listing with the padding inside.
        Reply unpacked;
        // propfind goes through Qt, which asks for compressed answers and unpacks them itself.
        const auto entries = propfind(QString(), "0", &unpacked);
        QCOMPARE(entries.size(), 1);
        // The unpacked body is larger than the padding alone.
        QVERIFY(unpacked.body.size() > fault.inflate);
        // trimmed() lets blanks follow the closing tag.
        QVERIFY(unpacked.body.trimmed().endsWith("</d:multistatus>"));

        // A client that does not accept gzip gets the plain answer.
        const auto plain = _server->request("PROPFIND", _server->davTarget({}, {}), {}, headers);
        QCOMPARE(plain.status, 207);
        // A client that accepts no gzip gets no Content-Encoding and no padding; the body stays
        // below 2 MiB.
        QVERIFY(plain.header("Content-Encoding").isEmpty());
        QVERIFY(plain.body.size() < fault.inflate);

        TestServer::Fault invalid;
        invalid.path = QStringLiteral("/");
        invalid.delayMs = 1;
        invalid.inflate = 10;
        QCOMPARE(_server->injectFault(invalid), 0); // padding needs compression
    }

    void testStatusPageBelowFolders()
    {
        // status.php answers under any leading folders with the same status document.
        for (const auto &path : {QStringLiteral("/vantory/status.php"), QStringLiteral("/a/b/status.php")}) {
            const auto reply = send("GET", _server->url().resolved(QUrl(path)), {}, {}, QString());
            QCOMPARE(reply.status, 200);
            QVERIFY(QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("installed")).toBool());
        }
        // A file of that name in WebDAV stays a file.
        QCOMPARE(send("GET", davUrl(QStringLiteral("status.php")), {}, {}, QString()).status, 401);
        // With alice's login the name answers 404 because no such file exists; without a login,
        // the line above gets 401 as any WebDAV path would.
        QCOMPARE(send("GET", davUrl(QStringLiteral("status.php"))).status, 404);
    }

    void testProppatch()
    {
        TestUtils::writeFile(_server->userDir(), QStringLiteral("f.txt"), "f");
        // The note's content holds an escaped "<", ">" and "&".
        const QByteArray set = "<?xml version=\"1.0\" ?>\n<d:propertyupdate xmlns:d=\"DAV:\">\n  <d:set><d:prop>\n"
                               "    <note xmlns=\"urn:x\" >a &lt;b&gt; &amp; c</note>\n"
                               "  </d:prop></d:set>\n</d:propertyupdate>\n";
        auto reply = send("PROPPATCH", davUrl(QStringLiteral("f.txt")), set);
        QCOMPARE(reply.status, 207);
        // The answer gives each property's result as an HTTP status line.
        QVERIFY(reply.body.contains("HTTP/1.1 200 OK"));
        auto found = propfind(QStringLiteral("f.txt"), "0", nullptr,
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><note xmlns=\"urn:x\"/></d:prop></d:propfind>");
        // Asked for by name, the note comes back with its escapes resolved.
        QCOMPARE(found.value(0).props.value(QStringLiteral("{urn:x}note")), QStringLiteral("a <b> & c"));

        // The server's own properties cannot be set, and then nothing changes.
        const QByteArray live = "<d:propertyupdate xmlns:d=\"DAV:\"><d:set><d:prop><d:getetag>x</d:getetag>"
                                "<note xmlns=\"urn:x\">new</note></d:prop></d:set></d:propertyupdate>";
        reply = send("PROPPATCH", davUrl(QStringLiteral("f.txt")), live);
        QCOMPARE(reply.status, 207);
        // getetag belongs to the server and gets 403; the note in the same request gets 424 and is
        // not stored either.
        QVERIFY(reply.body.contains("HTTP/1.1 403 Forbidden"));
        QVERIFY(reply.body.contains("HTTP/1.1 424 Failed Dependency"));
        found = propfind(QStringLiteral("f.txt"), "0", nullptr,
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><note xmlns=\"urn:x\"/></d:prop></d:propfind>");
        QCOMPARE(found.value(0).props.value(QStringLiteral("{urn:x}note")), QStringLiteral("a <b> & c"));

        // Malformed XML is refused with 400, and a missing entry with 404.
        QCOMPARE(send("PROPPATCH", davUrl(QStringLiteral("f.txt")), "<not xml").status, 400);
        QCOMPARE(send("PROPPATCH", davUrl(QStringLiteral("missing.txt")), set).status, 404);
    }

    void testAvatarsAndIcons()
    {
        // Both avatar routes serve the same kind of picture.
        for (const auto &path : {QStringLiteral("/remote.php/dav/avatars/bob/64.png"), QStringLiteral("/index.php/avatar/bob/64")}) {
            const auto url = _server->url().resolved(QUrl(path));
            const auto reply = send("GET", url);
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.header("Content-Type"), QByteArray("image/png"));
            // The body starts with the PNG file signature; the width and height compared next sit
            // at offset 16, after the 8-byte signature and the first chunk's length and type
            // fields.
            QVERIFY(reply.body.startsWith("\x89PNG\r\n\x1a\n"));
            // Width and height in the header chunk.
            QCOMPARE(reply.body.mid(16, 8), QByteArray::fromHex("0000004000000040"));
            // Avatars need a login.
            QCOMPARE(send("GET", url, {}, {}, QString()).status, 401);
        }
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/index.php/avatar/nobody/64")))).status, 404);
        // An unknown user gives 404, and size 0 is refused with 400.
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/index.php/avatar/bob/0")))).status, 400);

        // Icons need no login.
        const auto icon = send("GET", _server->url().resolved(QUrl(QStringLiteral("/core/img/folder.svg"))), {}, {}, QString());
        QCOMPARE(icon.status, 200);
        QCOMPARE(icon.header("Content-Type"), QByteArray("image/svg+xml"));
        QVERIFY(icon.body.startsWith("<svg"));
        // QUrl::resolved removes the ".." segment, so this asks for /core/x.svg, which does not
        // exist.
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/core/img/../x.svg"))), {}, {}, QString()).status, 404);
    }

    void testOcsAccountEndpoints()
    {
        QUrl url = _server->url();
        url.setPath(QStringLiteral("/ocs/v2.php/core/apppassword"));
        url.setQuery(QStringLiteral("format=json"));
        // With a login, the app password call on v2 answers with OCS status 200.
        auto reply = send("DELETE", url, {}, {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.contains("\"statuscode\":200"));
        // Without a login it answers 401.
        QCOMPARE(send("DELETE", url, {}, {}, QString()).status, 401);

        url.setPath(QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing"));
        reply = send("GET", url, {}, {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(reply.status, 200);
        const auto editors = QJsonDocument::fromJson(reply.body)
                                 .object()
                                 .value(QStringLiteral("ocs"))
                                 .toObject()
                                 .value(QStringLiteral("data"))
                                 .toObject()
                                 .value(QStringLiteral("editors"))
                                 .toObject();
        // The directEditing answer names the text editor "Text".
        QCOMPARE(editors.value(QStringLiteral("text")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Text"));
    }

    void testTls()
    {
        // A second server with a certificate of its own, separate from _server.
        TestServer tls({QStringLiteral("alice")}, TestServer::Scheme::Https);
        QVERIFY2(tls.isRunning(), qPrintable(tls.errorString()));
        QCOMPARE(tls.url().scheme(), QStringLiteral("https"));
        QVERIFY(!tls.certificate().isNull());

        QNetworkRequest request(tls.url().resolved(QUrl(QStringLiteral("/status.php"))));
        QNetworkAccessManager nam;
        auto fetch = [&nam](const QNetworkRequest &req) {
            // A connection is cached with the TLS settings it was opened with.
            nam.clearConnectionCache();
            // unique_ptr deletes the reply when the lambda returns; by then the reply has
            // finished, or the 20 s limit has passed.
            std::unique_ptr<QNetworkReply> reply(nam.get(req));
            QEventLoop loop;
            connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            if (!reply->isFinished()) {
                loop.exec();
            }
            return reply->error();
        };
        // Not trusted by default.
        QCOMPARE(fetch(request), QNetworkReply::SslHandshakeFailedError);
        // The first fetch fails because the certificate is in no default CA list; with it as the
        // only CA, the next fetch succeeds.
        auto config = request.sslConfiguration();
        config.setCaCertificates({tls.certificate()});
        request.setSslConfiguration(config);
        QCOMPARE(fetch(request), QNetworkReply::NoError);

        // The control calls go over TLS as well.
        QCOMPARE(tls.recordedRequests("GET", QStringLiteral("/status.php")).size(), 1);
        // The failed handshake left no record, so only the second fetch was counted above; reset
        // must succeed over TLS as well.
        QVERIFY(tls.reset());
    }

    void testPathEscapesRefused_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("destination");

        // Each target tries to leave alice's folder or names an invalid path; bob owns secret.txt.
        const QByteArray base = "/remote.php/dav/files/alice/";
        QTest::newRow("dot dot") << QByteArray("GET") << base + "../bob/secret.txt" << QByteArray();
        QTest::newRow("encoded dot dot") << QByteArray("GET") << base + "%2e%2e/bob/secret.txt" << QByteArray();
        QTest::newRow("dot dot inside") << QByteArray("PUT") << base + "dir/../../bob/new.txt" << QByteArray();
        QTest::newRow("encoded slash") << QByteArray("PUT") << base + "dir%2f..%2f..%2fbob%2fnew.txt" << QByteArray();
        QTest::newRow("NUL") << QByteArray("PUT") << base + "a%00b.txt" << QByteArray();
        // %ff is not valid UTF-8.
        QTest::newRow("not UTF-8") << QByteArray("PUT") << base + "a%ff.txt" << QByteArray();
        QTest::newRow("MKCOL dot dot") << QByteArray("MKCOL") << base + ".." << QByteArray();
        QTest::newRow("MOVE to dot dot") << QByteArray("MOVE") << base + "mine.txt" << base + "../bob/stolen.txt";
        QTest::newRow("MOVE to other user") << QByteArray("MOVE") << base + "mine.txt" << QByteArray("/remote.php/dav/files/bob/stolen.txt");
        // A Destination on another host.
        QTest::newRow("MOVE to another server") << QByteArray("MOVE") << base + "mine.txt" << QByteArray("http://example.org" + base + "x.txt");
    }

    void testPathEscapesRefused()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, destination);

        TestUtils::writeFile(_server->userDir(QStringLiteral("bob")), QStringLiteral("secret.txt"), "secret");
        TestUtils::writeFile(_server->userDir(QStringLiteral("alice")), QStringLiteral("mine.txt"), "mine");
        TestUtils::makeDir(_server->userDir(QStringLiteral("alice")), QStringLiteral("dir"));
        TestServer::Headers headers{{"Authorization", _server->authorizationHeader(QStringLiteral("alice"))}};
        if (!destination.isEmpty()) {
            headers.append({"Destination", destination});
        }
        // Raw request targets: QUrl would resolve the dot segments before they reach the server.
        const auto reply = _server->request(verb, target, verb == "PUT" ? QByteArray("x") : QByteArray(), headers);
        // reply.ok means that an HTTP answer came back to the raw request.
        QVERIFY(reply.ok);
        // Any of 400, 403 and 502 counts as a refusal.
        QVERIFY2(reply.status == 400 || reply.status == 403 || reply.status == 502, qPrintable(QString::number(reply.status)));
        QVERIFY(!reply.body.contains("secret"));
        // bob's folder must hold only secret.txt: nothing new, and nothing moved in.
        const QStringList bobFiles = QDir(_server->userDir(QStringLiteral("bob"))).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(bobFiles, QStringList{QStringLiteral("secret.txt")});
        QVERIFY(QFile::exists(_server->userDir(QStringLiteral("alice")) + QStringLiteral("/mine.txt")));
        // No file may appear at the top of the data folder.
        QCOMPARE(QDir(_server->dataDir()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    }

    void testSymbolicLinksAreNotFollowed()
    {
        TestUtils::writeFile(_server->userDir(QStringLiteral("bob")), QStringLiteral("secret.txt"), "secret");
        // Links inside alice's folder point into bob's: one to his folder and one to his file.
        QVERIFY(QFile::link(_server->userDir(QStringLiteral("bob")), _server->userDir() + QStringLiteral("/bobs")));
        QVERIFY(QFile::link(_server->userDir(QStringLiteral("bob")) + QStringLiteral("/secret.txt"), _server->userDir() + QStringLiteral("/s.txt")));
        TestUtils::writeFile(_server->userDir(), QStringLiteral("plain.txt"), "plain");

        const auto listing = propfind(QString(), "1");
        // The listing holds only the root and plain.txt; both links are left out.
        QCOMPARE(listing.size(), 2);
        QCOMPARE(listing[1].href, QStringLiteral("/remote.php/dav/files/alice/plain.txt"));
        QCOMPARE(send("GET", davUrl(QStringLiteral("bobs/secret.txt"))).status, 404);
        QCOMPARE(send("GET", davUrl(QStringLiteral("s.txt"))).status, 404);
        // A linked folder counts as absent, so a PUT into it finds no parent and answers 409.
        QCOMPARE(send("PUT", davUrl(QStringLiteral("bobs/new.txt")), "x").status, 409);
        QVERIFY(!QFile::exists(_server->userDir(QStringLiteral("bob")) + QStringLiteral("/new.txt")));
    }

    void testNamespacesMatchClient()
    {
        // info() gives the server's description as JSON; its namespace URIs must equal the ones
        // the client parses with.
        const auto namespaces = _server->info().value(QStringLiteral("namespaces")).toObject();
        QCOMPARE(namespaces.value(QStringLiteral("tw")).toString().toUtf8(), TWC::DavNamespaces::tw());
        QCOMPARE(namespaces.value(QStringLiteral("vy")).toString().toUtf8(), TWC::DavNamespaces::vy());
        QCOMPARE(namespaces.value(QStringLiteral("dav")).toString().toUtf8(), TWC::DavNamespaces::dav());
    }

    void testControlNeedsToken()
    {
        // A request without a token gets 403.
        auto reply = _server->request("GET", "/control/info");
        QCOMPARE(reply.status, 403);
        reply = _server->request("GET", "/control/info", {}, {{"X-Control-Token", "wrong"}});
        QCOMPARE(reply.status, 403);
        // The token is accepted as a query parameter as well as in the X-Control-Token header.
        reply = _server->request("GET", "/control/info?token=" + _server->controlToken());
        QCOMPARE(reply.status, 200);
    }

    // What discovery reads from a listing, set per entry through the control calls.
    void testSharingProperties_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("checks"); // "path|property|value", value "-" for absent

        const QString shareTypes = tw("share-types");
        const QString perms = tw("permissions");
        const QString mountRoot = vy("is-mount-root");
        const QString attributes = vy("share-attributes");
        auto check = [](const QString &path, const QString &property, const QString &value) {
            return path + QLatin1Char('|') + property + QLatin1Char('|') + value;
        };
        // Defaults, with no setup.
        QTest::newRow("defaults") << QString()
                                  << QStringList{check("dir", perms, "RGDNVCK"), check("dir/f.txt", perms, "RGDNVW"),
                                         check("dir", mountRoot, "false"), check("dir/f.txt", attributes, "[]"),
                                         check("dir/f.txt", shareTypes, ""), check("", tw("data-fingerprint"), "")};
        // Letters set on the file leave its folder at the default.
        QTest::newRow("letters of one entry") << "file G"
                                              << QStringList{check("dir/f.txt", perms, "G"), check("dir", perms, "RGDNVCK")};
        // Without the recursive flag, the file below keeps its default letters.
        QTest::newRow("letters of a folder only") << "folder G"
                                                  << QStringList{check("dir", perms, "G"), check("dir/f.txt", perms, "RGDNVW")};
        // Files drop the folder letters, folders the file letter.
        QTest::newRow("letters for everything below")
            << "folder GWDNVCK recursive"
            << QStringList{check("dir", perms, "GDNVCK"), check("dir/sub", perms, "GDNVCK"), check("dir/f.txt", perms, "GWDNV"),
                   check("dir/sub/g.txt", perms, "GWDNV"), check("other", perms, "RGDNVCK")};
        // Clearing the folder's letters with a null string restores the defaults below it as well.
        QTest::newRow("letters restored") << "folder GWDNVCK recursive, then null"
                                          << QStringList{check("dir", perms, "RGDNVCK"), check("dir/f.txt", perms, "RGDNVW")};
        // An external storage adds M to the default letters of the folder and of everything below
        // it; only the folder itself is the mount root.
        QTest::newRow("external storage")
            << "mount external"
            << QStringList{check("dir", perms, "RGDNVCKM"), check("dir", mountRoot, "true"), check("dir/f.txt", perms, "RGDNVWM"),
                   check("dir/sub", mountRoot, "false"), check("dir/f.txt", attributes, "[]"), check("other", perms, "RGDNVCK")};
        // A received share shows the given GDNV with S before it and M after it, on the folder and
        // on everything below; all of them carry the attributes, while other keeps none.
        QTest::newRow("received read-only share without download")
            << "mount share"
            << QStringList{check("dir", perms, "SGDNVM"), check("dir", mountRoot, "true"), check("dir/sub/g.txt", perms, "SGDNVM"),
                   check("dir/sub/g.txt", attributes, R"([{"key":"download","scope":"permissions","value":false}])"),
                   check("other", attributes, "[]")};
        // Outgoing share types change neither the folder's share-types nor the file's letters.
        QTest::newRow("outgoing shares") << "share 0 3"
                                         << QStringList{check("dir/f.txt", shareTypes, "<share-type>0</share-type><share-type>3</share-type>"),
                                                check("dir", shareTypes, ""), check("dir/f.txt", perms, "RGDNVW")};
        // Only the user's root carries the fingerprint.
        QTest::newRow("data fingerprint") << "fingerprint"
                                          << QStringList{check("", tw("data-fingerprint"), "restored-1"),
                                                 check("dir", tw("data-fingerprint"), "-")};
    }

    void testSharingProperties()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, checks);
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/sub/g.txt"), "g");
        TestUtils::makeDir(_server->userDir(), QStringLiteral("other"));
        const QString dir = QStringLiteral("dir");
        // Each setup string is matched exactly or by its prefix; a string no branch matches
        // changes nothing, which leaves the defaults.
        if (setup == QLatin1String("file G")) {
            QVERIFY(_server->setPermissions({}, QStringLiteral("dir/f.txt"), QStringLiteral("G")));
        } else if (setup == QLatin1String("folder G")) {
            QVERIFY(_server->setPermissions({}, dir, QStringLiteral("G")));
        } else if (setup.startsWith(QLatin1String("folder GWDNVCK recursive"))) {
            QVERIFY(_server->setPermissions({}, dir, QStringLiteral("GWDNVCK"), true));
            if (setup.endsWith(QLatin1String("null"))) {
                // QString() is the null string that clears the letters.
                QVERIFY(_server->setPermissions({}, dir, QString()));
            }
        } else if (setup == QLatin1String("mount external")) {
            QVERIFY(_server->setMount({}, dir, TestServer::MountKind::External));
        } else if (setup == QLatin1String("mount share")) {
            // One attribute: download off, in the permissions scope.
            const QJsonArray noDownload{QJsonObject{{QStringLiteral("scope"), QStringLiteral("permissions")},
                {QStringLiteral("key"), QStringLiteral("download")}, {QStringLiteral("value"), false}}};
            QVERIFY(_server->setMount({}, dir, TestServer::MountKind::ReceivedShare, QStringLiteral("GDNV"), noDownload));
        } else if (setup == QLatin1String("share 0 3")) {
            QVERIFY(_server->setShareTypes({}, QStringLiteral("dir/f.txt"), {0, 3}));
        } else if (setup == QLatin1String("fingerprint")) {
            QVERIFY(_server->setDataFingerprint(QStringLiteral("restored-1")));
        }
        auto props = listingProperties();
        // data-fingerprint is asked for in addition to the listing properties.
        props.append(TWC::DavNamespaces::tw() + ":data-fingerprint");
        for (const auto &c : std::as_const(checks)) {
            const auto parts = c.split(QLatin1Char('|'));
            // One Depth 0 listing per check.
            const auto entries = propfind(parts[0], "0", nullptr, propfindBody(props));
            QCOMPARE(entries.size(), 1);
            // "-" means the property must be in the 404 propstat.
            if (parts[2] == QLatin1String("-")) {
                QVERIFY2(entries[0].missing.contains(parts[1]), qPrintable(c));
            } else {
                QVERIFY2(entries[0].props.contains(parts[1]), qPrintable(c));
                QCOMPARE(entries[0].props.value(parts[1]), parts[2]);
            }
        }
    }

    void testSharingCallsRenewEtags()
    {
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a/b/f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a/g.txt"), "g");
        const QStringList paths{QString(), QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/f.txt"), QStringLiteral("a/g.txt")};
        auto etags = [&] {
            QStringList out;
            for (const auto &p : paths) {
                out.append(entry(p).props.value(d("getetag")));
            }
            return out;
        };
        auto before = etags();
        QVERIFY(_server->setPermissions({}, QStringLiteral("a/b"), QStringLiteral("G"), true));
        auto after = etags();
        // The entry and the folders above it; not what lies below or beside it.
        QVERIFY(after[0] != before[0] && after[1] != before[1] && after[2] != before[2]);
        // The recursive call also changes a/b/f.txt's letters, yet that file keeps its ETag.
        QCOMPARE(after[3], before[3]);
        QCOMPARE(after[4], before[4]);

        before = after;
        // Share types on a/g.txt renew its ETag and those of a and the root, but not that of a/b
        // beside it.
        QVERIFY(_server->setShareTypes({}, QStringLiteral("a/g.txt"), {0}));
        after = etags();
        QVERIFY(after[0] != before[0] && after[1] != before[1] && after[4] != before[4]);
        QCOMPARE(after[2], before[2]);

        before = after;
        // A new mount at a renews the ETags of a and of the root.
        QVERIFY(_server->setMount({}, QStringLiteral("a"), TestServer::MountKind::External));
        after = etags();
        QVERIFY(after[0] != before[0] && after[1] != before[1]);

        before = after;
        QVERIFY(_server->setDataFingerprint(QStringLiteral("x")));
        // Setting the fingerprint renews the root's ETag.
        QVERIFY(etags()[0] != before[0]);

        // Refused calls.
        QVERIFY(!_server->setPermissions({}, QStringLiteral("a"), QStringLiteral("GX")));
        // An unknown letter such as X, and a path that does not exist, are refused.
        QVERIFY(!_server->setPermissions({}, QStringLiteral("missing"), QStringLiteral("G")));
        // A mount must be a folder below the root, and its attributes must be objects.
        QVERIFY(!_server->setMount({}, QStringLiteral("a/g.txt"), TestServer::MountKind::External));
        QVERIFY(!_server->setMount({}, QString(), TestServer::MountKind::External));
        QVERIFY(!_server->setMount({}, QStringLiteral("a"), TestServer::MountKind::External, {}, QJsonArray{1}));
        // The user must exist.
        QVERIFY(!_server->setPermissions(QStringLiteral("nobody"), QStringLiteral("a"), QStringLiteral("G")));
    }

    // A real server refuses what the letters do not allow; the client's handling of 403 is
    // only tested where the server refuses.
    void testPermissionsEnforced_data()
    {
        QTest::addColumn<QString>("target"); // entry whose letters are set
        QTest::addColumn<QString>("letters");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<int>("status");

        // The letters go to target. Each row names what its operation needs: W for new content, C
        // for a new file and K for a new folder in a folder, D for a removal, N for a rename
        // within the same folder, and V for a move to another folder.
        QTest::newRow("no W: no new content") << "dir/f.txt" << "GDNV" << QByteArray("PUT") << "dir/f.txt" << QString() << 403;
        QTest::newRow("W: new content") << "dir/f.txt" << "GW" << QByteArray("PUT") << "dir/f.txt" << QString() << 204;
        QTest::newRow("no C: no new file") << "dir" << "GK" << QByteArray("PUT") << "dir/new.txt" << QString() << 403;
        QTest::newRow("C: new file") << "dir" << "C" << QByteArray("PUT") << "dir/new.txt" << QString() << 201;
        QTest::newRow("no K: no new folder") << "dir" << "GC" << QByteArray("MKCOL") << "dir/new" << QString() << 403;
        QTest::newRow("K: new folder") << "dir" << "K" << QByteArray("MKCOL") << "dir/new" << QString() << 201;
        QTest::newRow("no D: no removal") << "dir/f.txt" << "GWNV" << QByteArray("DELETE") << "dir/f.txt" << QString() << 403;
        QTest::newRow("D: removal") << "dir/f.txt" << "D" << QByteArray("DELETE") << "dir/f.txt" << QString() << 204;
        QTest::newRow("no N: no rename") << "dir/f.txt" << "GWDV" << QByteArray("MOVE") << "dir/f.txt" << "dir/g.txt" << 403;
        QTest::newRow("N: rename") << "dir/f.txt" << "N" << QByteArray("MOVE") << "dir/f.txt" << "dir/g.txt" << 201;
        QTest::newRow("no V: no move") << "dir/f.txt" << "GWDN" << QByteArray("MOVE") << "dir/f.txt" << "other/f.txt" << 403;
        QTest::newRow("V: move") << "dir/f.txt" << "V" << QByteArray("MOVE") << "dir/f.txt" << "other/f.txt" << 201;
        // A move also needs C or K in the target folder, and D on an entry it replaces.
        QTest::newRow("no C at the target") << "other" << "GK" << QByteArray("MOVE") << "dir/f.txt" << "other/f.txt" << 403;
        QTest::newRow("no K at the target") << "other" << "GC" << QByteArray("MOVE") << "dir/sub" << "other/sub" << 403;
        QTest::newRow("no D on a replaced entry") << "other/old.txt" << "GW" << QByteArray("MOVE") << "dir/f.txt" << "other/old.txt" << 403;
        // "share" makes dir a received share with the row's letters.
        QTest::newRow("read-only share: no new content") << "share" << "G" << QByteArray("PUT") << "dir/f.txt" << QString() << 403;
        QTest::newRow("read-only share: no new file") << "share" << "G" << QByteArray("PUT") << "dir/sub/n.txt" << QString() << 403;
        QTest::newRow("read-only share: no removal") << "share" << "G" << QByteArray("DELETE") << "dir/sub" << QString() << 403;
        QTest::newRow("editable share: new file") << "share" << "GWCK" << QByteArray("PUT") << "dir/sub/n.txt" << QString() << 201;
        // "override" sets the letters through setProperties, and they bind as well.
        QTest::newRow("property override binds") << "override" << "G" << QByteArray("PUT") << "dir/f.txt" << QString() << 403;
    }

    void testPermissionsEnforced()
    {
        QFETCH(QString, target);
        QFETCH(QString, letters);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QString, destination);
        QFETCH(int, status);
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/f.txt"), "old");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/sub/s.txt"), "s");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("other/old.txt"), "o");
        if (target == QLatin1String("share")) {
            QVERIFY(_server->setMount({}, QStringLiteral("dir"), TestServer::MountKind::ReceivedShare, letters));
        } else if (target == QLatin1String("override")) {
            QVERIFY(_server->setProperties({}, QStringLiteral("dir/f.txt"), {{QStringLiteral("tw:permissions"), letters}}));
        } else {
            QVERIFY(_server->setPermissions({}, target, letters));
        }
        // Reads the whole data folder, contents included, so any change made on disk shows.
        auto tree = [this] {
            return TestUtils::SyncTree::fromFolder(_server->userDir()).lines();
        };
        const auto before = tree();
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!destination.isEmpty()) {
            headers.append({"Destination", davUrl(destination).toEncoded()});
        }
        const auto reply = send(verb, davUrl(path), verb == "PUT" ? QByteArray("new content") : QByteArray(), headers);
        QCOMPARE(reply.status, status);
        if (status == 403) {
            QVERIFY2(reply.body.contains("Sabre\\DAV\\Exception\\Forbidden"), reply.body.constData());
            // A refused operation changes nothing on disk, and an allowed one changes something.
            QCOMPARE(tree(), before);
        } else {
            QVERIFY(tree() != before);
        }
    }

    // The sync fixture reads the server through the control endpoint; what it reads must be
    // what a PROPFIND lists.
    void testControlListing()
    {
        // Share types, a mount and a fingerprint take the listed properties beyond the defaults.
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a b/f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a b/sub/g.txt"), "g");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("z.txt"), "z");
        QVERIFY(_server->setShareTypes({}, QStringLiteral("a b/f.txt"), {3}));
        QVERIFY(_server->setMount({}, QStringLiteral("a b/sub"), TestServer::MountKind::External));
        QVERIFY(_server->setDataFingerprint(QStringLiteral("fp")));

        const QByteArray allprop(R"(<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:allprop/></d:propfind>)");
        for (const auto &folder : {QString(), QStringLiteral("a b")}) {
            const auto dav = propfind(folder, "1", nullptr, allprop);
            // listEntries must give the same entries as the PROPFIND at the same depth, with paths
            // relative to the user's root.
            const auto listed = _server->listEntries({}, folder, "1");
            QCOMPARE(listed.size(), dav.size());
            QMap<QString, QMap<QString, QString>> byPath;
            for (const auto &e : dav) {
                // The href is decoded and stripped of the user's prefix and of a folder's trailing
                // slash, so that it matches the listEntries paths; the root becomes the empty
                // path.
                auto path = QUrl::fromPercentEncoding(e.href.toUtf8()).mid(QStringLiteral("/remote.php/dav/files/alice/").size());
                if (path.endsWith(QLatin1Char('/'))) {
                    path.chop(1);
                }
                byPath.insert(path, e.props);
            }
            for (const auto &l : listed) {
                QVERIFY2(byPath.contains(l.path), qPrintable(l.path));
                // Every property of the allprop listing, with the same values.
                QCOMPARE(l.properties, byPath.value(l.path));
                QCOMPARE(l.isDirectory, l.properties.value(d("resourcetype")).contains(QLatin1String("collection")));
            }
        }
        QStringList all;
        // "infinity" lists everything, each folder before what lies in it.
        for (const auto &l : _server->listEntries({}, QString(), "infinity")) {
            all.append(l.path);
        }
        QCOMPARE(all, QStringList({QString(), QStringLiteral("a b"), QStringLiteral("a b/f.txt"), QStringLiteral("a b/sub"),
                          QStringLiteral("a b/sub/g.txt"), QStringLiteral("z.txt")}));
        QCOMPARE(_server->listEntries({}, QStringLiteral("a b/f.txt"), "0").size(), 1);
        // A missing entry gives an empty list, not an error entry.
        QVERIFY(_server->listEntries({}, QStringLiteral("missing"), "0").isEmpty());
        // The control listing leaves no recorded request.
        QVERIFY(_server->recordedRequests("", QStringLiteral("/control")).isEmpty());
    }

    // The owner's moves (the sync fixture's server side) are not the client's to be refused.
    void testMoveAsOwner()
    {
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("other/f.txt"), "replaced");
        // dir is a read-only received share, so a client's MOVE out of it would be refused.
        QVERIFY(_server->setMount({}, QStringLiteral("dir"), TestServer::MountKind::ReceivedShare, QStringLiteral("G")));
        const auto id = entry(QStringLiteral("dir/f.txt")).props.value(tw("id"));
        const auto etag = entry(QStringLiteral("dir/f.txt")).props.value(d("getetag"));
        // The move replaces the existing other/f.txt.
        QVERIFY2(_server->moveAsOwner({}, QStringLiteral("dir/f.txt"), QStringLiteral("other/f.txt")), qPrintable(_server->errorString()));
        QCOMPARE(entry(QStringLiteral("other/f.txt")).props.value(tw("id")), id);
        QCOMPARE(entry(QStringLiteral("other/f.txt")).props.value(d("getetag")), etag);
        // The moved content has replaced the old one.
        QCOMPARE(TestUtils::readFile(_server->userDir() + QStringLiteral("/other/f.txt")), QByteArray("f"));
        // The source is gone now, so the second move fails; a destination outside the user's
        // folder is refused as well.
        QVERIFY(!_server->moveAsOwner({}, QStringLiteral("dir/f.txt"), QStringLiteral("x.txt")));
        QVERIFY(!_server->moveAsOwner({}, QStringLiteral("other/f.txt"), QStringLiteral("../x.txt")));
    }

    void testFolderSizes()
    {
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a/b/c.txt"), QByteArray(10, 'c'));
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a/d.txt"), QByteArray(5, 'd'));
        TestUtils::writeFile(_server->userDir(), QStringLiteral("e.txt"), QByteArray(3, 'e'));
        TestUtils::makeDir(_server->userDir(), QStringLiteral("empty"));
        // The Depth 1 root listing gives the keys "", "a/", "e.txt" and "empty/"; a/b is added
        // from its own listing.
        auto sizes = [this] {
            QMap<QString, QString> out;
            for (const auto &e : propfind(QString(), "1")) {
                out.insert(e.href.mid(QStringLiteral("/remote.php/dav/files/alice/").size()), e.props.value(tw("size")));
            }
            out.insert(QStringLiteral("a/b/"), entry(QStringLiteral("a/b")).props.value(tw("size")));
            return out;
        };
        auto s = sizes();
        // 10 + 5 + 3 = 18 at the root, 15 in a, 10 in a/b, and 0 in the empty folder.
        QCOMPARE(s.value(QString()), QStringLiteral("18"));
        QCOMPARE(s.value(QStringLiteral("a/")), QStringLiteral("15"));
        QCOMPARE(s.value(QStringLiteral("a/b/")), QStringLiteral("10"));
        QCOMPARE(s.value(QStringLiteral("empty/")), QStringLiteral("0"));
        QCOMPARE(s.value(QStringLiteral("e.txt")), QStringLiteral("3"));

        // A change through WebDAV and one in the data folder, both deep below.
        QVERIFY(_server->putFile({}, QStringLiteral("a/b/c.txt"), QByteArray(30, 'c')));
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a/b/new.txt"), QByteArray(100, 'n'));
        s = sizes();
        // c.txt grows to 30 bytes and new.txt adds 100, so a/b holds 130, a holds 135 and the root
        // 138.
        QCOMPARE(s.value(QString()), QStringLiteral("138"));
        QCOMPARE(s.value(QStringLiteral("a/")), QStringLiteral("135"));
        QCOMPARE(s.value(QStringLiteral("a/b/")), QStringLiteral("130"));
    }

    // One folder's listing fails; its ETag request, the other listings and the next try work.
    void testListingFaults_data()
    {
        // kind holds the enum as an int.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("parses");

        const QByteArray xml("application/xml; charset=utf-8");
        // Each fault kind comes with the status, Content-Type and parse result its answer must
        // have; a dropped connection has no status and no Content-Type.
        QTest::newRow("forbidden") << int(TestServer::ListingFault::Forbidden) << 403 << xml << false;
        QTest::newRow("not found") << int(TestServer::ListingFault::NotFound) << 404 << xml << false;
        QTest::newRow("unavailable") << int(TestServer::ListingFault::ServiceUnavailable) << 503 << xml << false;
        QTest::newRow("malformed") << int(TestServer::ListingFault::Malformed) << 207 << xml << false;
        QTest::newRow("not xml") << int(TestServer::ListingFault::NotXml) << 200 << QByteArray("text/html; charset=utf-8") << false;
        // NoEntries parses as a multistatus but lists nothing.
        QTest::newRow("no entries") << int(TestServer::ListingFault::NoEntries) << 207 << xml << true;
        QTest::newRow("dropped") << int(TestServer::ListingFault::Drop) << 0 << QByteArray() << false;
    }

    void testListingFaults()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, parses);
        TestUtils::writeFile(_server->userDir(), QStringLiteral("Ä b/f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("Ä b/sub/g.txt"), "g");
        // A count of 2 covers the two requests of the loop below. Once they have used it up, the
        // last listing shows the folder, f.txt and sub.
        QVERIFY(_server->injectListingFault({}, QStringLiteral("Ä b"), TestServer::ListingFault(kind), 2) > 0);

        // The fault hits only Depth 1 listings of that folder, so its Depth 0 request passes.
        const auto depth0 = send("PROPFIND", davUrl(QStringLiteral("Ä b")), {}, {{"Depth", "0"}});
        QCOMPARE(depth0.status, 207);
        QCOMPARE(propfind(QStringLiteral("Ä b/sub"), "1").size(), 2);
        QCOMPARE(propfind(QString(), "1").size(), 2);
        // With and without the trailing slash.
        // With and without the trailing slash; through a plain socket, which (unlike Qt) does
        // not send again after a dropped connection.
        for (const auto &path : {QStringLiteral("Ä b"), QStringLiteral("Ä b/")}) {
            const auto reply = _server->davRequest("PROPFIND", {}, path, propfindBody(listingProperties()), {{"Depth", "1"}});
            // ok is false only when the connection was dropped.
            QCOMPARE(reply.ok, status != 0);
            QCOMPARE(reply.status, status);
            QCOMPARE(reply.header("Content-Type"), contentType);
            bool ok = false;
            const auto entries = parseMultistatus(reply.body, &ok);
            QCOMPARE(ok, parses);
            // No fault kind yields an entry.
            QVERIFY(entries.isEmpty());
        }
        // Used up.
        QCOMPARE(propfind(QStringLiteral("Ä b"), "1").size(), 3);
    }

    void testFaultLimitedToOneDepth()
    {
        TestServer::Fault fault;
        fault.method = "PROPFIND";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/");
        fault.match = TestServer::Fault::Match::Exact;
        fault.status = 503;
        // The fault takes only requests whose Depth is 0.
        fault.depth = "0";
        fault.count = -1;
        QVERIFY(_server->injectFault(fault) > 0);
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "1"}}).status, 207);
        QCOMPARE(send("PROPFIND", davUrl(QString())).status, 207); // no Depth reads as "1"
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}}).status, 503);
        fault.depth = "2";
        // A Depth filter of "2" is refused.
        QCOMPARE(_server->injectFault(fault), 0);
    }

    void testListingDelay()
    {
        TestUtils::makeDir(_server->userDir(), QStringLiteral("slow"));
        // A count of 1 and a delay of 5000 ms for the listing of slow.
        QVERIFY(_server->injectListingFault({}, QStringLiteral("slow"), TestServer::ListingFault::Delay, 1, 5000) > 0);
        QNetworkRequest request(davUrl(QStringLiteral("slow")));
        request.setRawHeader("Authorization", _server->authorizationHeader());
        request.setRawHeader("Depth", "1");
        // Qt cancels the transfer after 200 ms without data, long before the delay ends.
        request.setTransferTimeout(200);
        QNetworkReply *reply = _nam.sendCustomRequest(request, "PROPFIND");
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));
        // A transfer timeout shows up as OperationCanceledError.
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        reply->deleteLater();
    }

    void testResetGivesAFreshServer()
    {
        TestUtils::writeFile(_server->userDir(), QStringLiteral("ro/inner/f.txt"), "f");
        // The owner may read and enter ro/inner but not write in it, and reset must remove it all
        // the same.
        QVERIFY(QFile::setPermissions(_server->userDir() + QStringLiteral("/ro/inner"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        TestUtils::writeFile(_server->userDir(QStringLiteral("bob")), QStringLiteral("b.txt"), "b");
        const auto rootId = entry(QString()).props.value(tw("id"));
        QVERIFY(_server->setProperties({}, QString(), {{QStringLiteral("tw:permissions"), QStringLiteral("G")}}));
        QVERIFY(_server->setStatus({{QStringLiteral("maintenance"), true}}));
        QVERIFY(_server->setCapabilities({{QStringLiteral("x"), 1}}));
        // Every request would now get 500, so the listing after the reset answering 207 shows that
        // the fault is gone.
        QVERIFY(_server->injectStatus("*", QStringLiteral("/"), 500, -1) > 0);

        QVERIFY(_server->reset());
        QVERIFY(_server->recordedRequests().isEmpty());
        // Hidden entries count too.
        QCOMPARE(QDir(_server->userDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(QDir(_server->userDir(QStringLiteral("bob"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        const auto root = propfind(QString(), "1");
        QCOMPARE(root.size(), 1);
        QCOMPARE(root[0].props.value(tw("permissions")), QStringLiteral("RGDNVCK"));
        // The root gets a new id after the reset.
        QVERIFY(root[0].props.value(tw("id")) != rootId);
        const auto status = QJsonDocument::fromJson(send("GET", _server->url().resolved(QUrl(QStringLiteral("/status.php")))).body).object();
        QCOMPARE(status.value(QStringLiteral("maintenance")).toBool(), false);
        const auto capabilitiesReply = send("GET", _server->url().resolved(QUrl(QStringLiteral("/ocs/v2.php/cloud/capabilities?format=json"))));
        // operator[] on QJsonDocument and QJsonValue gives an undefined value for a missing key,
        // so a wrong answer yields an empty object instead of a crash.
        const auto capabilities = QJsonDocument::fromJson(capabilitiesReply.body)["ocs"]["data"]["capabilities"].toObject();
        QVERIFY(!capabilities.contains(QStringLiteral("x")));
        // The default capabilities are back.
        QVERIFY(capabilities.contains(QStringLiteral("core")));
    }

    void testServerEndsWithItsOwner()
    {
        quint16 port = 0;
        {
            // A default-constructed server picks its own port.
            TestServer second;
            QVERIFY2(second.isRunning(), qPrintable(second.errorString()));
            port = second.port();
            QVERIFY(port != _server->port());
            QCOMPARE(second.request("GET", "/status.php").status, 200);
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        // Once the scope has ended nothing listens on that port: the server stops with its object.
        QVERIFY(!socket.waitForConnected(2000));
    }
};

// A QCoreApplication is enough, since no GUI is used.
QTEST_GUILESS_MAIN(TestTestServer)
#include "test_testserver.moc"
