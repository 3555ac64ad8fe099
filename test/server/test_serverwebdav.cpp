// WebDAV as the loopback test server speaks it: listings and their properties, downloads with
// ranges, status codes and error bodies, uploads with checksums and times, and PROPPATCH.

#include "webdav/davnamespaces.h"
#include "serverprobe.h"
#include "testfiles.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

using namespace ServerProbe;
using TestUtils::TestServer;

namespace {

// One row of testRange: the Range header to send, left empty for none, then the expected status,
// body and Content-Range value. An empty contentRange is compared as is, so the 200 rows expect
// that header to be empty.
struct RangeRow
{
    QByteArray range {};
    int status = 0;
    QByteArray body {};
    QByteArray contentRange {};
};

// One row of testWebDavStatusCodes: the verb, the path relative to the user folder, an optional
// Destination and Overwrite, the expected status, and paths that must or must not exist on disk
// afterwards.
struct StatusRow
{
    QByteArray verb {};
    QString path {};
    QString destination {};
    QByteArray overwrite {};
    int status = 0;
    QStringList existAfter {};
    QStringList goneAfter {};
};

} // namespace

// Both row types are registered as metatypes so they can be used as QTest data columns and read
// back with QFETCH.
Q_DECLARE_METATYPE(RangeRow)
Q_DECLARE_METATYPE(StatusRow)

class TestServerWebDav : public QObject, public ServerProbe::Client
{
    Q_OBJECT

private slots:
    void initTestCase() { startServer(); }
    void init() { resetServer(); }
    void cleanupTestCase() { _server.reset(); }

    void testPropfindListing()
    {
        const QByteArray content = "hello world";
        // A space in a name, a space in a folder name and non-ASCII letters each test a different
        // part of href encoding.
        TestUtils::writeFile(_server->userDir(), QStringLiteral("a file.txt"), content);
        TestUtils::writeFile(_server->userDir(), QStringLiteral("sub dir/inner.bin"), QByteArray(3000, 'x'));
        TestUtils::writeFile(_server->userDir(), QStringLiteral("Ünïcode.txt"), "u");

        Reply reply;
        // reply is passed as an out parameter so its status and headers can be checked next to the
        // parsed entries.
        const auto entries = propfind(QString(), "1", &reply);
        QCOMPARE(reply.status, 207);
        QCOMPARE(reply.header("Content-Type"), QByteArray("application/xml; charset=utf-8"));
        QVERIFY(!reply.header("Date").isEmpty());
        // Four entries: the root plus its three children. inner.bin sits one level deeper and is
        // not listed at Depth 1.
        QCOMPARE(entries.size(), 4);

        // The collection itself comes first; hrefs are percent-encoded, folders end in "/".
        QCOMPARE(entries[0].href, QStringLiteral("/remote.php/dav/files/alice/"));
        QStringList hrefs;
        for (const auto &e : entries.mid(1)) {
            hrefs << e.href;
        }
        // The children are sorted so the comparison does not depend on the order in which the
        // server lists them.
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
            // These checks run on both folders, the root and sub dir. A folder has a content
            // length in neither case, but each has quota values.
            QCOMPARE(e.props.value(d("resourcetype")), QStringLiteral("<collection></collection>"));
            QCOMPARE(e.props.value(tw("permissions")), QStringLiteral("RGDNVCK"));
            QVERIFY(e.props.contains(d("quota-used-bytes")));
            QVERIFY(e.props.contains(d("quota-available-bytes")));
            QVERIFY(!e.props.contains(d("getcontentlength")));
        }
        QCOMPARE(dir.props.value(tw("size")), QStringLiteral("3000"));
        QCOMPARE(dir.props.value(d("quota-used-bytes")), QStringLiteral("3000"));
        // The root's size adds up everything below it: 3000 in sub dir, 11 for a file.txt and 1
        // for the Unicode-named file, which makes 3012.
        QCOMPARE(root.props.value(tw("size")), QString::number(3000 + content.size() + 1));

        // Files
        QCOMPARE(file.props.value(d("resourcetype")), QString());
        QCOMPARE(file.props.value(d("getcontentlength")), QString::number(content.size()));
        QCOMPARE(file.props.value(tw("size")), QString::number(content.size()));
        QCOMPARE(file.props.value(tw("permissions")), QStringLiteral("RGDNVW"));
        // The checksum value starts with a checksum element, and the SHA1 of the content appears
        // somewhere inside it.
        QVERIFY(file.props.value(tw("checksums")).contains(QStringLiteral("SHA1:") + sha1Hex(content)));
        QVERIFY(file.props.value(tw("checksums")).startsWith(QLatin1String("<checksum>")));
        QVERIFY(!file.props.contains(d("quota-used-bytes")));

        // Values common to all
        QSet<QString> etags;
        QSet<QString> fileIds;
        for (const auto &e : entries) {
            const auto etag = e.props.value(d("getetag"));
            // Each ETag must be a quoted string with no quote inside.
            QVERIFY2(QRegularExpression(QStringLiteral("^\"[^\"]+\"$")).match(etag).hasMatch(), qPrintable(etag));
            etags.insert(etag);
            const auto fileId = e.props.value(tw("fileid"));
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]+$")).match(fileId).hasMatch(), qPrintable(fileId));
            fileIds.insert(fileId);
            // The id's leading digits are the numeric file id.
            QVERIFY(e.props.value(tw("id")).startsWith(QStringLiteral("%1").arg(fileId.toLongLong(), 8, 10, QLatin1Char('0'))));
            const auto modified = e.props.value(d("getlastmodified"));
            QVERIFY2(modified.endsWith(QLatin1String(" GMT")), qPrintable(modified));
            // GMT is replaced with +0000 because Qt's RFC 2822 parser is given a numeric offset
            // here.
            const auto parsed = QDateTime::fromString(QString(modified).replace(QLatin1String("GMT"), QLatin1String("+0000")), Qt::RFC2822Date);
            QVERIFY2(parsed.isValid(), qPrintable(modified));
            // The files were written moments before, so every modification time must be within ten
            // minutes of now.
            QVERIFY(qAbs(parsed.secsTo(QDateTime::currentDateTimeUtc())) < 600);
            QCOMPARE(e.props.value(tw("share-types")), QString());
            QVERIFY(e.props.contains(tw("share-types")));
            QCOMPARE(e.props.value(vy("is-encrypted")), QStringLiteral("0"));
            QCOMPARE(e.props.value(vy("is-mount-root")), QStringLiteral("false"));
            QCOMPARE(e.props.value(vy("share-attributes")), QStringLiteral("[]"));
            // Asked for but not there: in the 404 propstat.
            QVERIFY(e.missing.contains(QStringLiteral("{http://example.org/unknown}colour")));
            QVERIFY(e.missing.contains(vy("metadata-files-live-photo")));
            QVERIFY(e.missing.contains(tw("downloadURL")));
        }
        // A set the size of the entry list means no two entries share an ETag, and the next line
        // checks the same for file ids.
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
        // An empty body must be treated the same as an explicit allprop request.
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
        // With allprop nothing was asked for by name, so no property may be reported missing.
        QVERIFY(entries[0].missing.isEmpty());
    }

    void testRange_data()
    {
        QTest::addColumn<RangeRow>("row");

        QTest::newRow("no range") << RangeRow{.status = 200, .body = "0123456789"};
        QTest::newRow("middle")
            << RangeRow{.range = "bytes=2-5", .status = 206, .body = "2345", .contentRange = "bytes 2-5/10"};
        QTest::newRow("open end")
            << RangeRow{.range = "bytes=7-", .status = 206, .body = "789", .contentRange = "bytes 7-9/10"};
        QTest::newRow("suffix")
            << RangeRow{.range = "bytes=-3", .status = 206, .body = "789", .contentRange = "bytes 7-9/10"};
        // An end past the last byte is cut to byte 9, the last of the 10.
        QTest::newRow("end beyond size")
            << RangeRow{.range = "bytes=8-100", .status = 206, .body = "89", .contentRange = "bytes 8-9/10"};
        // A start equal to the size leaves nothing to send, so the answer is 416, and the
        // Content-Range gives only the total.
        QTest::newRow("start at size") << RangeRow{.range = "bytes=10-", .status = 416, .contentRange = "bytes */10"};
        // A range whose end comes before its start is ignored, and the whole file is sent with
        // 200.
        QTest::newRow("reversed is ignored") << RangeRow{.range = "bytes=5-2", .status = 200, .body = "0123456789"};
    }

    void testRange()
    {
        QFETCH(RangeRow, row);

        TestUtils::writeFile(_server->userDir(), QStringLiteral("digits.txt"), "0123456789");
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!row.range.isEmpty()) {
            headers.append({"Range", row.range});
        }
        const auto reply = send("GET", davUrl(QStringLiteral("digits.txt")), {}, headers);
        QCOMPARE(reply.status, row.status);
        QCOMPARE(reply.header("Content-Range"), row.contentRange);
        // A 416 reply is not checked for body, ETag or file id.
        if (row.status != 416) {
            QCOMPARE(reply.body, row.body);
            QVERIFY(!reply.header("ETag").isEmpty());
            QVERIFY(!reply.header("TW-FileId").isEmpty());
        }
    }

    void testWebDavStatusCodes_data()
    {
        QTest::addColumn<StatusRow>("row");

        // Before each row: a.txt, other.txt, dir/b.txt
        QTest::newRow("MKCOL new") << StatusRow{.verb = "MKCOL", .path = "new", .status = 201, .existAfter = {"new"}};
        QTest::newRow("MKCOL existing")
            << StatusRow{.verb = "MKCOL", .path = "dir", .status = 405, .existAfter = {"dir/b.txt"}};
        QTest::newRow("MKCOL no parent")
            << StatusRow{.verb = "MKCOL", .path = "missing/new", .status = 409, .goneAfter = {"missing"}};
        QTest::newRow("MOVE new name") << StatusRow{.verb = "MOVE", .path = "a.txt", .destination = "c.txt",
            .status = 201, .existAfter = {"c.txt"}, .goneAfter = {"a.txt"}};
        QTest::newRow("MOVE replaces") << StatusRow{.verb = "MOVE", .path = "a.txt", .destination = "other.txt",
            .overwrite = "T", .status = 204, .existAfter = {"other.txt"}, .goneAfter = {"a.txt"}};
        // Without an Overwrite header, a move onto an existing file replaces it just as with T.
        QTest::newRow("MOVE replaces by default") << StatusRow{.verb = "MOVE", .path = "a.txt",
            .destination = "other.txt", .status = 204, .existAfter = {"other.txt"}, .goneAfter = {"a.txt"}};
        QTest::newRow("MOVE no overwrite") << StatusRow{.verb = "MOVE", .path = "a.txt", .destination = "other.txt",
            .overwrite = "F", .status = 412, .existAfter = {"a.txt", "other.txt"}};
        QTest::newRow("MOVE missing source") << StatusRow{.verb = "MOVE", .path = "nothing.txt", .destination = "c.txt",
            .status = 404, .goneAfter = {"c.txt"}};
        QTest::newRow("MOVE no parent") << StatusRow{.verb = "MOVE", .path = "a.txt", .destination = "missing/c.txt",
            .status = 409, .existAfter = {"a.txt"}, .goneAfter = {"missing"}};
        // Moving a folder into its own subfolder is refused, and dir/sub is never created.
        QTest::newRow("MOVE into itself") << StatusRow{.verb = "MOVE", .path = "dir", .destination = "dir/sub",
            .status = 409, .existAfter = {"dir/b.txt"}, .goneAfter = {"dir/sub"}};
        QTest::newRow("DELETE file") << StatusRow{.verb = "DELETE", .path = "a.txt", .status = 204,
            .existAfter = {"other.txt"}, .goneAfter = {"a.txt"}};
        QTest::newRow("DELETE folder")
            << StatusRow{.verb = "DELETE", .path = "dir", .status = 204, .goneAfter = {"dir"}};
        QTest::newRow("DELETE missing") << StatusRow{.verb = "DELETE", .path = "nothing.txt", .status = 404};
        // The empty path is the user's root folder, which cannot be deleted.
        QTest::newRow("DELETE root") << StatusRow{.verb = "DELETE", .path = "", .status = 403, .existAfter = {"a.txt"}};
        QTest::newRow("PUT new")
            << StatusRow{.verb = "PUT", .path = "new.txt", .status = 201, .existAfter = {"new.txt"}};
        QTest::newRow("PUT replace")
            << StatusRow{.verb = "PUT", .path = "a.txt", .status = 204, .existAfter = {"a.txt"}};
        QTest::newRow("PUT no parent")
            << StatusRow{.verb = "PUT", .path = "missing/x.txt", .status = 409, .goneAfter = {"missing"}};
        QTest::newRow("PUT on folder")
            << StatusRow{.verb = "PUT", .path = "dir", .status = 409, .existAfter = {"dir/b.txt"}};
        QTest::newRow("GET missing") << StatusRow{.verb = "GET", .path = "nothing.txt", .status = 404};
        QTest::newRow("PROPFIND missing") << StatusRow{.verb = "PROPFIND", .path = "nothing", .status = 404};
        QTest::newRow("unknown verb")
            << StatusRow{.verb = "FROBNICATE", .path = "a.txt", .status = 501, .existAfter = {"a.txt"}};
    }

    void testWebDavStatusCodes()
    {
        QFETCH(StatusRow, row);

        TestUtils::writeFile(_server->userDir(), QStringLiteral("a.txt"), "a");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("other.txt"), "other");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/b.txt"), "b");

        QList<QPair<QByteArray, QByteArray>> headers;
        if (!row.destination.isEmpty()) {
            headers.append({"Destination", davUrl(row.destination).toEncoded()});
        }
        if (!row.overwrite.isEmpty()) {
            headers.append({"Overwrite", row.overwrite});
        }
        // Only PUT sends a body. Every other verb sends none.
        const auto reply = send(row.verb, davUrl(row.path), row.verb == "PUT" ? QByteArray("data") : QByteArray(), headers);
        QCOMPARE(reply.status, row.status);
        QVERIFY(!reply.header("Date").isEmpty());
        // Every error reply carries an XML body naming an exception class.
        if (row.status >= 400) {
            QCOMPARE(reply.header("Content-Type"), QByteArray("application/xml; charset=utf-8"));
            QVERIFY2(reply.body.contains("<s:exception>Sabre\\DAV\\Exception\\"), reply.body.constData());
        }
        // A folder created with MKCOL reports its new file id in the reply.
        if (row.status == 201 && row.verb == "MKCOL") {
            QVERIFY(!reply.header("TW-FileId").isEmpty());
        }
        for (const auto &p : row.existAfter) {
            QVERIFY2(QFile::exists(_server->userDir() + QLatin1Char('/') + p), qPrintable(p));
        }
        for (const auto &p : row.goneAfter) {
            QVERIFY2(!QFile::exists(_server->userDir() + QLatin1Char('/') + p), qPrintable(p));
        }
    }

    void testErrorBody()
    {
        const auto reply = send("GET", davUrl(QStringLiteral("nothing.txt")));
        QCOMPARE(reply.status, 404);
        // The first element of the body must be error in the DAV namespace.
        QXmlStreamReader r(reply.body);
        QVERIFY(r.readNextStartElement());
        QCOMPARE(r.name(), QLatin1String("error"));
        QCOMPARE(r.namespaceUri(), davNs);
        QString exception;
        QString message;
        // Only exception and message are read from the error element's children. Any other child
        // is skipped whole.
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
        QVERIFY(message.contains(QLatin1String("nothing.txt")));
    }

    void testUploadChecksum_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("listed"); // expected start of the listed checksums

        const QByteArray content = "checksum me";
        const auto sha1 = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        const auto md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
        // With no checksum header the server computes SHA1 and MD5 itself and lists SHA1 first.
        QTest::newRow("none: computed") << QByteArray() << 201 << QString::fromLatin1("<checksum>SHA1:" + sha1 + " MD5:" + md5);
        // A declared SHA1 is stored alone, which is why the closing tag follows it directly.
        QTest::newRow("SHA1 kept") << "SHA1:" + sha1 << 201 << QString::fromLatin1("<checksum>SHA1:" + sha1 + "</checksum>");
        // Upper-case type and hex are accepted and listed exactly as they were sent.
        QTest::newRow("letter case ignored") << "sha1:" + sha1.toUpper() << 201 << QString::fromLatin1("<checksum>sha1:" + sha1.toUpper());
        QTest::newRow("Adler32 with a leading zero") << QByteArray("Adler32:01a3c0446") << 201 << QStringLiteral("<checksum>Adler32:01a3c0446");
        // Forty zeros cannot match the content's SHA1, so the upload is refused with 400 and no
        // file is left behind.
        QTest::newRow("wrong") << "SHA1:" + QByteArray(40, '0') << 400 << QString();
        // A checksum of a type the server does not know is stored as sent, without being checked.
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
        // The modification time is sent in seconds since the epoch, and the reply header confirms
        // it was accepted.
        const auto reply = send("PUT", davUrl(QStringLiteral("m.txt")), "m", {{"X-TW-Mtime", "1500000000"}});
        QCOMPARE(reply.status, 201);
        QCOMPARE(reply.header("X-TW-MTime"), QByteArray("accepted"));
        QCOMPARE(entry(QStringLiteral("m.txt")).props.value(d("getlastmodified")), QStringLiteral("Fri, 14 Jul 2017 02:40:00 GMT"));
        // The time must be applied to the file on disk, not only shown in the listing.
        QCOMPARE(QFileInfo(_server->userDir() + QStringLiteral("/m.txt")).lastModified().toSecsSinceEpoch(), 1500000000);
    }

    void testPropertyOverrides()
    {
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/f.txt"), "f");
        // A null value removes a property, so is-encrypted must then be reported missing.
        QVERIFY(_server->setProperties({}, QStringLiteral("dir/f.txt"),
            {{QStringLiteral("tw:permissions"), QStringLiteral("GD")}, {QStringLiteral("tw:share-types"), QStringLiteral("0,3")},
                {QString::fromLatin1(TWC::DavNamespaces::vy() + ":is-encrypted"), QJsonValue::Null}}));
        auto e = entry(QStringLiteral("dir/f.txt"));
        QCOMPARE(e.props.value(tw("permissions")), QStringLiteral("GD"));
        // The comma-separated override becomes one share-type element per value.
        QCOMPARE(e.props.value(tw("share-types")), QStringLiteral("<share-type>0</share-type><share-type>3</share-type>"));
        QVERIFY(e.missing.contains(vy("is-encrypted")));
        // Overrides belong to the entry and move with it.
        QCOMPARE(send("MOVE", davUrl(QStringLiteral("dir")), {}, {{"Destination", davUrl(QStringLiteral("moved")).toEncoded()}}).status, 201);
        QCOMPARE(entry(QStringLiteral("moved/f.txt")).props.value(tw("permissions")), QStringLiteral("GD"));
        // dir/f.txt no longer exists after the move, so setting properties on it fails.
        QVERIFY(!_server->setProperties({}, QStringLiteral("dir/f.txt"), {{QStringLiteral("tw:permissions"), QStringLiteral("G")}}));
    }

    void testProppatch()
    {
        TestUtils::writeFile(_server->userDir(), QStringLiteral("f.txt"), "f");
        // The note's text uses escaped entities, and the PROPFIND below must return it decoded.
        const QByteArray set = "<?xml version=\"1.0\" ?>\n<d:propertyupdate xmlns:d=\"DAV:\">\n  <d:set><d:prop>\n"
                               "    <note xmlns=\"urn:x\" >a &lt;b&gt; &amp; c</note>\n"
                               "  </d:prop></d:set>\n</d:propertyupdate>\n";
        auto reply = send("PROPPATCH", davUrl(QStringLiteral("f.txt")), set);
        QCOMPARE(reply.status, 207);
        QVERIFY(reply.body.contains("HTTP/1.1 200 OK"));
        auto found = propfind(QStringLiteral("f.txt"), "0", nullptr,
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><note xmlns=\"urn:x\"/></d:prop></d:propfind>");
        QCOMPARE(found.value(0).props.value(QStringLiteral("{urn:x}note")), QStringLiteral("a <b> & c"));

        // The server's own properties cannot be set, and then nothing changes.
        const QByteArray live = "<d:propertyupdate xmlns:d=\"DAV:\"><d:set><d:prop><d:getetag>x</d:getetag>"
                                "<note xmlns=\"urn:x\">new</note></d:prop></d:set></d:propertyupdate>";
        // getetag is a live property, so it is refused with 403. The note in the same request then
        // fails with 424 and keeps its earlier value.
        reply = send("PROPPATCH", davUrl(QStringLiteral("f.txt")), live);
        QCOMPARE(reply.status, 207);
        QVERIFY(reply.body.contains("HTTP/1.1 403 Forbidden"));
        QVERIFY(reply.body.contains("HTTP/1.1 424 Failed Dependency"));
        found = propfind(QStringLiteral("f.txt"), "0", nullptr,
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><note xmlns=\"urn:x\"/></d:prop></d:propfind>");
        QCOMPARE(found.value(0).props.value(QStringLiteral("{urn:x}note")), QStringLiteral("a <b> & c"));

        // A body that is not well-formed XML is answered 400, and a missing target 404.
        QCOMPARE(send("PROPPATCH", davUrl(QStringLiteral("f.txt")), "<not xml").status, 400);
        QCOMPARE(send("PROPPATCH", davUrl(QStringLiteral("missing.txt")), set).status, 404);
    }
};

QTEST_GUILESS_MAIN(TestServerWebDav)
#include "test_serverwebdav.moc"
