// The WebDAV jobs against the loopback test server: listing, ETag, folder creation, property
// reads and writes, existence checks, avatars, icons and private links.

#include "servertestcase.h"
#include "waiting.h"

#include "network/avatarjob.h"
#include "webdav/davnamespaces.h"
#include "webdav/entityexistsjob.h"
#include "network/httplogger.h"
#include "network/iconjob.h"
#include "webdav/lockfilejob.h"
#include "logcapture.h"
#include "webdav/lscoljob.h"
#include "webdav/mkcoljob.h"
#include "webdav/networkjobs.h"
#include "webdav/propfindjob.h"
#include "webdav/proppatchjob.h"
#include "webdav/requestetagjob.h"
#include "webdav/simplefilejob.h"
#include "testfiles.h"
#include "utility.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <optional>

using namespace TWC;
using namespace NetworkFixture;
using TestUtils::TestServer;

namespace {

// Namespace prefix for property names: tw + "permissions" names a property in that namespace, in
// the same "namespace:name" form as "urn:x:note" below.
const QByteArray tw = DavNamespaces::tw() + ':';
const QByteArray vy = DavNamespaces::vy() + ':';

// Builds a multistatus with one response and one 200 propstat. props is inserted verbatim and may
// only use the d and tw prefixes declared here.
QByteArray multistatusOf(const QByteArray &href, const QByteArray &props)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"" + DavNamespaces::tw()
        + "\"><d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
}

// Collects everything LsColJob emits during one listing, so each test can check the outcome after
// the job is gone.
struct Listing
{
    QStringList names;
    QList<QMap<QString, QString>> properties;
    QStringList subfolders;
    // Copied from the job only on success. It stays empty after a failure and when the job does
    // not record folder infos.
    QHash<QString, ExtraFolderInfo> folderInfos;
    bool ok = false;
    bool failed = false;
    // Stays -1 unless finishedWithError fires.
    int failedStatus = -1;
    QString errorText;
    // Whether the reply was still running when the first entry came.
    bool firstEntryBeforeTheEnd = false;
};

// The exact error text LsColJob gives when a listing breaks off. Two tests compare against it.
const QString cutOffText = QStringLiteral("The connection closed before the server’s whole answer arrived. Please try syncing again.");

// A listing of `count` files below the folder L, large enough to be read while it arrives.
QByteArray largeListing(int count)
{
    // The first response is folder L itself, marked as a collection, as a real listing starts.
    QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"" + DavNamespaces::tw() + "\">"
        + "<d:response><d:href>/remote.php/dav/files/alice/L/</d:href><d:propstat><d:prop>"
          "<d:resourcetype><d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Per file i: the name carries an encoded blank (%20), the ETag is quoted with &quot;, the
        // length equals i, and the id is i padded to 8 digits plus a fixed suffix. For i = 42 that
        // is 00000042ocabcdef.
        body += "<d:response><d:href>/remote.php/dav/files/alice/L/file%20" + n + ".txt</d:href><d:propstat><d:prop>"
            "<d:resourcetype/><d:getetag>&quot;etag-" + n + "&quot;</d:getetag><d:getcontentlength>" + n
            + "</d:getcontentlength><tw:id>" + n.rightJustified(8, '0') + "ocabcdef</tw:id></d:prop>"
              "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
    }
    return body + "</d:multistatus>";
}

// entries -1 means the listing must succeed. Any other value is the number of entries passed on
// before the failure.
struct ListingFailureRow
{
    int status = 0;
    QByteArray contentType {};
    QByteArray body {};
    int entries = 0;
};

// image tells whether a 64x64 avatar is expected, or a null image.
struct AvatarRow
{
    QString serverVersion {};
    QString user {};
    QString path {};
    bool image = false;
};

} // namespace

// Lets the row structs travel through QTest data columns.
Q_DECLARE_METATYPE(ListingFailureRow)
Q_DECLARE_METATYPE(AvatarRow)

class TestWebDavJobs : public ServerTestCase
{
    Q_OBJECT

    QString davPath(const QString &relative) const { return _account->davPathRoot() + QLatin1Char('/') + relative; }

    // Runs one LsColJob to its end and returns what its signals reported. The job deletes itself,
    // and waitForDeletion blocks until it does.
    Listing list(LsColJob *job)
    {
        Listing listing;
        // The handlers write into `listing`: they go with this call, also when the job outlives
        // the wait.
        QObject receiver;
        connect(job, &LsColJob::directoryListingIterated, &receiver,
            [&listing, job](const QString &name, const QMap<QString, QString> &props) {
                if (listing.names.isEmpty()) {
                    // Checked only on the first entry. A reply that is still running then shows
                    // the job parsed the body before it fully arrived.
                    listing.firstEntryBeforeTheEnd = !job->reply()->isFinished();
                }
                listing.names << name;
                listing.properties << props;
            });
        // Replaces rather than appends, so only the last report of subfolders counts.
        connect(job, &LsColJob::directoryListingSubfolders, &receiver, [&listing](const QStringList &items) { listing.subfolders = items; });
        connect(job, &LsColJob::finishedWithoutError, &receiver, [&listing, job] {
            listing.ok = true;
            listing.folderInfos = job->folderInfos;
        });
        connect(job, &LsColJob::finishedWithError, &receiver, [&listing, job](QNetworkReply *reply) {
            listing.failed = true;
            // The HTTP status of the failed reply. For a 207 that is refused after parsing, it
            // stays 207.
            listing.failedStatus = httpStatusOf(reply);
            listing.errorText = job->errorString();
        });
        job->start();
        // The result of the wait is not checked here; callers judge ok and failed instead.
        waitForDeletion(job);
        return listing;
    }

private slots:
    // ---- listing ---------------------------------------------------------------------

    void testListing()
    {
        QVERIFY(_server->makeDir({}, QStringLiteral("A")));
        QVERIFY(_server->makeDir({}, QStringLiteral("A/my dir")));
        QVERIFY(_server->putFile({}, QStringLiteral("A/b.txt"), "bbbb"));
        QVERIFY(_server->putFile({}, QStringLiteral("A/a.txt"), "a"));
        // Clears the requests recorded so far, so value(0) further down is this listing's PROPFIND
        // and not one of the setup calls.
        QVERIFY(_server->clearRecordedRequests());

        auto job = new LsColJob(_account, QStringLiteral("A"));
        // ChildFolder selects the property set for a folder listed from its parent. The checks
        // below rely on it holding the size, id, permissions and mount-root properties.
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, _account));
        const auto listing = list(job);
        QVERIFY(listing.ok);
        QVERIFY(!listing.failed);

        // The folder itself first, then its entries.
        QCOMPARE(listing.names.size(), 4);
        // Names are full DAV paths without a trailing slash, with the folder itself first.
        // Subfolders and folder-info keys carry a trailing slash, and the listed folder counts
        // among its own subfolders.
        QCOMPARE(listing.names.first(), davPath(QStringLiteral("A")));
        QVERIFY(listing.names.contains(davPath(QStringLiteral("A/my dir"))));
        QCOMPARE(listing.subfolders, QStringList({ davPath(QStringLiteral("A/")), davPath(QStringLiteral("A/my dir/")) }));
        QVERIFY(listing.folderInfos.contains(davPath(QStringLiteral("A/my dir/"))));
        // Folder infos are kept per subfolder, with a non-empty file id.
        QVERIFY(!listing.folderInfos.value(davPath(QStringLiteral("A/my dir/"))).fileId.isEmpty());

        const auto index = listing.names.indexOf(davPath(QStringLiteral("A/b.txt")));
        QVERIFY(index > 0);
        RemoteInfo info;
        // Converts the raw property map into a RemoteInfo. The size 4 comes from the four bytes of
        // "bbbb".
        LsColJob::propertyMapToRemoteInfo(listing.properties.at(index), RemotePermissions::ConsultMountRoot, info);
        QCOMPARE(info.size, int64_t(4));
        QVERIFY(!info.isDirectory);
        QVERIFY(!info.fileId.isEmpty());
        QVERIFY(info.remotePerm.hasPermission(RemotePermissions::Writable));
        const auto head = _server->davRequest("HEAD", {}, QStringLiteral("A/b.txt"));
        // The listing's ETag must equal the normalized HEAD ETag, and the file id must equal the
        // TW-FileId header of the same file.
        QCOMPARE(info.etag, Utility::normalizeEtag(head.header("ETag")));
        QCOMPARE(info.fileId, head.header("TW-FileId"));
        // The mtime must lie within two minutes of now, since the file was written moments ago.
        QVERIFY(qAbs(info.modtime - QDateTime::currentSecsSinceEpoch()) < 120);

        // A caller that does not read the folder infos gets the same entries without them.
        auto lean = new LsColJob(_account, QStringLiteral("A"));
        lean->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, _account));
        // With recording switched off, names and properties stay identical and only folderInfos
        // stays empty.
        lean->setRecordFolderInfos(false);
        const auto leanListing = list(lean);
        QVERIFY(leanListing.ok);
        QCOMPARE(leanListing.names, listing.names);
        QCOMPARE(leanListing.properties, listing.properties);
        QVERIFY(leanListing.folderInfos.isEmpty());

        // The first PROPFIND since the clear above belongs to the first listing. Depth 1 asks for
        // the folder and its direct children.
        const auto request = _server->recordedRequests("PROPFIND", QString()).value(0);
        QCOMPARE(request.header("Depth"), QByteArray("1"));
        // The body declares d and tw at its root, while the vy property carries its own default
        // xmlns on the element.
        QVERIFY(request.body.startsWith("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:tw=\"" + DavNamespaces::tw() + "\">\n  <d:prop>\n"));
        QVERIFY(request.body.contains("    <d:getetag />\n"));
        QVERIFY(request.body.contains("    <tw:size />\n"));
        QVERIFY(request.body.contains("    <is-mount-root xmlns=\"" + DavNamespaces::vy() + "\" />\n"));
    }

    void testListingAnAbsoluteUrl()
    {
        QVERIFY(_server->makeDir({}, QStringLiteral("B")));
        // An absolute URL leaves path() empty. No properties are set, which the job logs as a
        // warning, yet the empty folder B is still listed alone.
        auto job = new LsColJob(_account, Utility::concatUrlPath(_account->davUrl(), QStringLiteral("B")));
        QVERIFY(job->path().isEmpty());
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob.lscol"));
        const auto listing = list(job);
        QVERIFY(capture.contains(QStringLiteral("Propfind with no properties!")));
        QVERIFY(listing.ok);
        QCOMPARE(listing.names, QStringList({ davPath(QStringLiteral("B")) }));
    }

    void testListingFailures_data()
    {
        QTest::addColumn<ListingFailureRow>("row");

        // A valid body for folder C. Each row varies only the status and content type, except the
        // last two.
        const QByteArray good = multistatusOf("/remote.php/dav/files/alice/C/", "<d:getetag>\"e\"</d:getetag>");
        // The XML body is refused because the declared type is not XML.
        QTest::newRow("JSON content type")
            << ListingFailureRow{.status = 207, .contentType = "application/json", .body = good};
        // A listing must come as 207; a 200 with the same body fails.
        QTest::newRow("200 instead of 207")
            << ListingFailureRow{.status = 200, .contentType = "application/xml; charset=utf-8", .body = good};
        // These accepted rows show that the charset may be quoted, the blank after ";" may be
        // missing, and type, parameter and value may use capitals. A missing charset counts as
        // UTF-8, and further parameters are ignored.
        QTest::newRow("quoted charset is fine") << ListingFailureRow{.status = 207,
            .contentType = "text/xml; charset=\"utf-8\"", .body = good, .entries = -1};
        QTest::newRow("no blank, charset in capitals")
            << ListingFailureRow{.status = 207, .contentType = "text/xml;charset=UTF-8", .body = good, .entries = -1};
        QTest::newRow("no charset is UTF-8")
            << ListingFailureRow{.status = 207, .contentType = "application/xml", .body = good, .entries = -1};
        QTest::newRow("type and parameter in capitals") << ListingFailureRow{.status = 207,
            .contentType = "Application/XML; Charset=\"Utf-8\"; foo=bar", .body = good, .entries = -1};
        // Rejected: a charset other than UTF-8, and types that only contain or extend
        // application/xml. The type must match as a whole.
        QTest::newRow("another charset")
            << ListingFailureRow{.status = 207, .contentType = "text/xml; charset=iso-8859-1", .body = good};
        QTest::newRow("an XML-like type")
            << ListingFailureRow{.status = 207, .contentType = "application/xml-dtd; charset=utf-8", .body = good};
        QTest::newRow("the XML type inside another")
            << ListingFailureRow{.status = 207, .contentType = "x-application/xml; charset=utf-8", .body = good};
        // A 207 without any Content-Type header fails.
        QTest::newRow("no content type") << ListingFailureRow{.status = 207, .body = good};
        // The only response names folder D, not the requested C, so the listing fails with no
        // entries.
        QTest::newRow("href outside") << ListingFailureRow{.status = 207,
            .contentType = "application/xml; charset=utf-8",
            .body = multistatusOf("/remote.php/dav/files/alice/D/", "")};
        // Replacing the closing root tag with an opening response breaks the XML after the one
        // complete response. That response is still passed on, so entries is 1.
        QTest::newRow("broken XML after one entry") << ListingFailureRow{.status = 207,
            .contentType = "application/xml; charset=utf-8",
            .body = QByteArray(good).replace("</d:multistatus>", "<d:response>"), .entries = 1};
    }

    void testListingFailures()
    {
        QFETCH(ListingFailureRow, row);
        const auto &status = row.status;
        const auto &contentType = row.contentType;
        const auto &body = row.body;
        const auto &entries = row.entries;

        QVERIFY(_server->makeDir({}, QStringLiteral("C")));
        injectAnswer("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/C"), status, body, contentType);
        auto job = new LsColJob(_account, QStringLiteral("C"));
        job->setProperties({ "getetag" });
        const auto listing = list(job);
        // Rows with entries < 0 only require success and check nothing else.
        if (entries < 0) {
            QVERIFY(listing.ok);
            return;
        }
        QVERIFY(listing.failed);
        QVERIFY(!listing.ok);
        // failedStatus is the injected status even when the failure comes from the content type or
        // body.
        QCOMPARE(listing.failedStatus, status);
        QCOMPARE(listing.names.size(), entries);
    }

    // A refused listing says which entry or which part of the body was refused and why.
    void testRefusedListingNamesTheReason_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");

        const QByteArray good = multistatusOf("/remote.php/dav/files/alice/C/", "<d:getetag>\"e\"</d:getetag>");
        // The outside entry is named by its href, and the folder by its path without a trailing
        // slash.
        QTest::newRow("an entry outside the folder")
            << QByteArray(good).replace("</d:multistatus>", "<d:response><d:href>/remote.php/dav/files/alice/D/x</d:href></d:response></d:multistatus>")
            << QStringLiteral("The server listed the entry “/remote.php/dav/files/alice/D/x”, which lies outside the folder "
                              "“/remote.php/dav/files/alice/C” that was asked for.");
        // Turning </d:propstat> into </d:prop> leaves tags that do not match. The texts are
        // compared as prefixes because the column number follows.
        QTest::newRow("tags that do not match") << QByteArray(good).replace("</d:propstat>", "</d:prop>")
                                                << QStringLiteral("The server’s listing could not be read: Opening and ending tag mismatch. (line 1, column ");
        // Dropping the last five bytes cuts the closing root tag, so the document ends too soon.
        QTest::newRow("a body that ends too soon") << good.left(good.size() - 5)
                                                   << QStringLiteral("The server’s listing could not be read: Premature end of document. (line 1, column ");
        QTest::newRow("an element inside an href")
            << QByteArray(good).replace("</d:href>", "<d:x/></d:href>")
            << QStringLiteral("The server’s listing could not be read: Expected character data. (line 1, column ");
        // A well-formed body with a d:error root and no multistatus gets its own text, distinct
        // from the XML errors.
        QTest::newRow("no multistatus") << QByteArray("<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\"/>")
                                        << QStringLiteral("The server’s answer is no WebDAV listing.");
    }

    void testRefusedListingNamesTheReason()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);

        injectAnswer("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/C"), 207, body);
        auto job = new LsColJob(_account, QStringLiteral("C"));
        job->setProperties({ "getetag" });
        const auto listing = list(job);
        QVERIFY(listing.failed);
        // On failure, prints the actual error text next to the expected prefix.
        QVERIFY2(listing.errorText.startsWith(text), qPrintable(listing.errorText));
    }

    // A listing is read as it arrives: the first entries come while the rest is on its way,
    // and a body that breaks off after some entries were passed on is not asked for again
    // (its entries would come twice).
    void testLargeListingIsReadAsItArrives_data()
    {
        QTest::addColumn<int>("cutAt");
        // -1 sends the whole body. The other row cuts it after 5 MiB, inside the entries of a body
        // that is asserted below to exceed 6 MiB.
        QTest::newRow("whole") << -1;
        QTest::newRow("cut off") << 5 * 1024 * 1024;
    }

    void testLargeListingIsReadAsItArrives()
    {
        QFETCH(int, cutAt);
        // 30000 entries make the body larger than 6 MiB, so the 5 MiB cut falls after many entries
        // but before the last.
        constexpr int count = 30000;
        const QByteArray body = largeListing(count);
        QVERIFY(body.size() > 6 * 1024 * 1024);
        TestServer::Fault fault;
        fault.method = "PROPFIND";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/L");
        fault.match = TestServer::Fault::Match::Exact;
        fault.status = 207;
        fault.body = body;
        fault.headers = { { "Content-Type", "application/xml; charset=utf-8" } };
        fault.truncateAt = cutAt;
        fault.count = -1;
        QVERIFY(_server->injectFault(fault));

        auto job = new LsColJob(_account, QStringLiteral("L"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, _account));
        const auto listing = list(job);
        QVERIFY(listing.firstEntryBeforeTheEnd);
        // Exactly one PROPFIND in both rows, so even the cut-off listing is not sent again.
        QCOMPARE(_server->recordedRequests("PROPFIND", fault.path).size(), 1);
        if (cutAt < 0) {
            QVERIFY(listing.ok);
            // count + 1 because the folder L itself comes first.
            QCOMPARE(listing.names.size(), count + 1);
            QCOMPARE(listing.names.last(), davPath(QStringLiteral("L/file %1.txt").arg(count - 1)));
            QCOMPARE(listing.properties.last().value(QStringLiteral("getetag")), QStringLiteral("\"etag-%1\"").arg(count - 1));
            QCOMPARE(listing.subfolders, QStringList { davPath(QStringLiteral("L/")) });
        } else {
            QVERIFY(listing.failed);
            // Some entries beyond the folder arrived before the cut, but not all of them.
            QVERIFY(listing.names.size() > 1 && listing.names.size() < count);
            QCOMPARE(listing.errorText, cutOffText);
        }
    }

    // A small listing that breaks off is asked for once more; when that breaks off too, the
    // error says so.
    void testCutOffListing()
    {
        QVERIFY(_server->makeDir({}, QStringLiteral("K")));
        QVERIFY(_server->putFile({}, QStringLiteral("K/a.txt"), "a"));
        TestServer::Fault fault;
        fault.method = "PROPFIND";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/K");
        // The answer is cut after 100 bytes. count 2 is there to cover the first request and its
        // one repeat.
        fault.cutAfter = 100;
        fault.count = 2;
        QVERIFY(_server->injectFault(fault));

        auto job = new LsColJob(_account, QStringLiteral("K"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, _account));
        const auto listing = list(job);
        QVERIFY(listing.failed);
        // 100 bytes do not reach the end of any response, so no entry is passed on.
        QVERIFY(listing.names.isEmpty());
        QCOMPARE(listing.errorText, cutOffText);
        // The job sends it once more when the connection reports the cut; when the last bytes and
        // the close arrive together, the network layer can report the short body as complete, and
        // only the reader notices. Either way there is no third attempt.
        const auto attempts = _server->recordedRequests("PROPFIND", fault.path).size();
        QVERIFY2(attempts == 1 || attempts == 2, qPrintable(QString::number(attempts)));
    }

    // A compressed listing is fine; one that unpacks to far more than it holds is refused
    // early, with a reason, rather than unpacked into memory.
    void testCompressedListings_data()
    {
        QTest::addColumn<int>("inflate");
        // 0 means an ordinary gzip answer. The other row makes the compressed answer unpack to 64
        // MiB.
        QTest::newRow("compressed") << 0;
        QTest::newRow("a bomb") << 64 * 1024 * 1024;
    }

    void testCompressedListings()
    {
        QFETCH(int, inflate);
        QVERIFY(_server->makeDir({}, QStringLiteral("Z")));
        QVERIFY(_server->putFile({}, QStringLiteral("Z/z.txt"), "z"));
        TestServer::Fault fault;
        fault.method = "PROPFIND";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/Z");
        fault.gzip = true;
        fault.inflate = inflate;
        QVERIFY(_server->injectFault(fault));

        auto job = new LsColJob(_account, QStringLiteral("Z"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, _account));
        const auto listing = list(job);
        // The job advertises gzip in Accept-Encoding, or the server would have no reason to
        // compress.
        QVERIFY(_server->recordedRequests("PROPFIND", fault.path).value(0).header("Accept-Encoding").contains("gzip"));
        if (inflate == 0) {
            QVERIFY(listing.ok);
            QCOMPARE(listing.names, QStringList({ davPath(QStringLiteral("Z")), davPath(QStringLiteral("Z/z.txt")) }));
        } else {
            QVERIFY(listing.failed);
            // The exact text tells the user why the answer was refused.
            QCOMPARE(listing.errorText,
                QStringLiteral("The server’s compressed answer unpacks to far more data than was sent and was refused as unsafe."));
        }
    }

    void testListingOfAMissingFolder()
    {
        auto job = new LsColJob(_account, QStringLiteral("missing"));
        job->setProperties({ "getetag" });
        const auto listing = list(job);
        QVERIFY(listing.failed);
        // The server's 404 for a missing folder is reported as the failed status.
        QCOMPARE(listing.failedStatus, 404);
    }

    // Servers may write hrefs as absolute URLs (RFC 4918); those of the account's own origin
    // name the same entries, those of any other origin are left out one by one.
    void testListingWithAbsoluteHrefs()
    {
        QVERIFY(_server->makeDir({}, QStringLiteral("C")));
        // The account's own origin as text. otherHost points at the same port under "localhost",
        // which counts as another origin even though it reaches the same server.
        const QByteArray origin = _server->url().toString().toUtf8();
        const QByteArray otherHost = "http://localhost:" + QByteArray::number(_server->port());
        const auto entry = [](const QByteArray &href, const QByteArray &props) {
            return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
                + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        };
        // Five entries: the folder as an absolute URL; a file whose absolute href is wrapped in a
        // blank and a newline and holds %20; one on otherHost; a scheme-relative href to a foreign
        // host; and a plain path.
        const QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
            + entry(origin + "/remote.php/dav/files/alice/C/", "<d:resourcetype><d:collection/></d:resourcetype>")
            + entry(" " + origin + "/remote.php/dav/files/alice/C/a%20b.txt\n", "<d:getetag>\"a\"</d:getetag>")
            + entry(otherHost + "/remote.php/dav/files/alice/C/stolen.txt", "<d:getetag>\"s\"</d:getetag>")
            + entry("//evil.example/remote.php/dav/files/alice/C/far.txt", "<d:getetag>\"f\"</d:getetag>")
            + entry("/remote.php/dav/files/alice/C/b.txt", "<d:getetag>\"b\"</d:getetag>") + "</d:multistatus>";
        injectAnswer("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/C"), 207, body);

        auto job = new LsColJob(_account, QStringLiteral("C"));
        job->setProperties({ "resourcetype", "getetag" });
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob.lscol"));
        const auto listing = list(job);
        QVERIFY(listing.ok);
        // The padded href is trimmed and decoded to "a b.txt". The two foreign entries are dropped
        // without failing the listing.
        QCOMPARE(listing.names,
            QStringList({ davPath(QStringLiteral("C")), davPath(QStringLiteral("C/a b.txt")), davPath(QStringLiteral("C/b.txt")) }));
        QCOMPARE(listing.subfolders, QStringList { davPath(QStringLiteral("C/")) });
        // One log line per dropped entry, so exactly two.
        QCOMPARE(capture.count(QStringLiteral("another origin")), 2);
    }

    // A server marks a tag weak for a while after a change (Apache does for a second), so
    // the listing, the ETag job and the headers must agree on one form of it.
    void testWeakEtagIsTheSameTag()
    {
        QVERIFY(_server->makeDir({}, QStringLiteral("W")));
        QVERIFY(_server->putFile({}, QStringLiteral("W/w.txt"), "w"));
        // The strong ETag from a HEAD request, used as the reference form.
        const QByteArray headerEtag = _server->davRequest("HEAD", {}, QStringLiteral("W/w.txt")).header("ETag");
        QVERIFY(!headerEtag.isEmpty());
        // Stores the weak form W/ plus the header's tag as the file's getetag property, so the
        // listing reports it weak.
        QVERIFY(_server->setProperties({}, QStringLiteral("W/w.txt"),
            { { QStringLiteral("d:getetag"), QString::fromUtf8("W/" + headerEtag) } }));

        auto job = new LsColJob(_account, QStringLiteral("W"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, _account));
        const auto listing = list(job);
        QVERIFY(listing.ok);
        const auto index = listing.names.indexOf(davPath(QStringLiteral("W/w.txt")));
        QVERIFY(index > 0);
        // The raw property keeps the W/ prefix. Only the RemoteInfo conversion and the ETag job
        // normalize it.
        QCOMPARE(listing.properties.at(index).value(QStringLiteral("getetag")), QString::fromUtf8("W/" + headerEtag));
        RemoteInfo info;
        LsColJob::propertyMapToRemoteInfo(listing.properties.at(index), RemotePermissions::ConsultMountRoot, info);

        auto etagJob = new RequestEtagJob(_account, QStringLiteral("W/w.txt"));
        QSignalSpy retrieved(etagJob, &RequestEtagJob::etagRetrieved);
        etagJob->start();
        QVERIFY(waitForDeletion(etagJob));
        QCOMPARE(retrieved.count(), 1);

        // All three forms must reduce to what parseEtag makes of the header's tag.
        const QByteArray fromHeader = parseEtag(headerEtag.constData());
        QVERIFY(!fromHeader.isEmpty());
        QCOMPARE(info.etag, fromHeader);
        QCOMPARE(retrieved.at(0).at(0).toByteArray(), fromHeader);
    }

    // ---- ETag ------------------------------------------------------------------------

    void testEtag()
    {
        QVERIFY(_server->makeDir({}, QStringLiteral("E")));
        auto job = new RequestEtagJob(_account, QStringLiteral("E"));
        QSignalSpy retrieved(job, &RequestEtagJob::etagRetrieved);
        QByteArray resultEtag;
        // finishedWithResult carries the same tag as etagRetrieved.
        connect(job, &RequestEtagJob::finishedWithResult, this, [&resultEtag](const HttpResult<QByteArray> &result) {
            QVERIFY(result);
            resultEtag = *result;
        });
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(retrieved.count(), 1);
        const auto head = _server->davRequest("HEAD", {}, QStringLiteral("E"));
        // etagRetrieved carries the tag as its first argument and the server's time as its second.
        QCOMPARE(retrieved.at(0).at(0).toByteArray(), Utility::normalizeEtag(head.header("ETag")));
        QCOMPARE(resultEtag, retrieved.at(0).at(0).toByteArray());
        // The server's time of the answer.
        const auto time = retrieved.at(0).at(1).toDateTime();
        QVERIFY(time.isValid());
        QVERIFY(qAbs(time.secsTo(QDateTime::currentDateTimeUtc())) < 120);

        const auto request = _server->recordedRequests("PROPFIND", QString()).value(0);
        // The ETag job asks with Depth 0 and a body that declares only the d namespace and asks
        // only for getetag.
        QCOMPARE(request.header("Depth"), QByteArray("0"));
        QCOMPARE(request.body, QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n"
                                          "    <d:getetag />\n  </d:prop>\n</d:propfind>\n"));
    }

    void testEtagForms_data()
    {
        QTest::addColumn<QByteArray>("getetag");
        QTest::addColumn<QByteArray>("expected");

        // Expected normalizations: a -gzip suffix and W/ are stripped, blanks and newlines around
        // the value are trimmed, empty or missing tags and a bare "" give an empty tag, and a
        // getetag outside the DAV namespace is ignored.
        QTest::newRow("gzip suffix") << QByteArray("<d:getetag>\"abc-gzip\"</d:getetag>") << QByteArray("abc");
        QTest::newRow("weak") << QByteArray("<d:getetag>W/\"abc\"</d:getetag>") << QByteArray("abc");
        QTest::newRow("empty") << QByteArray("<d:getetag/>") << QByteArray();
        QTest::newRow("missing") << QByteArray() << QByteArray();
        QTest::newRow("weak with gzip and blanks") << QByteArray("<d:getetag>\n  W/\"abc-gzip\"\n</d:getetag>")
                                                   << QByteArray("abc");
        QTest::newRow("two quotes") << QByteArray("<d:getetag>\"\"</d:getetag>") << QByteArray();
        QTest::newRow("another namespace") << QByteArray("<x:getetag xmlns:x=\"urn:x\">\"x\"</x:getetag>") << QByteArray();
    }

    void testEtagForms()
    {
        QFETCH(QByteArray, getetag);
        QFETCH(QByteArray, expected);

        injectAnswer("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/F"), 207,
            multistatusOf("/remote.php/dav/files/alice/F/", getetag));
        auto job = new RequestEtagJob(_account, QStringLiteral("F"));
        QSignalSpy retrieved(job, &RequestEtagJob::etagRetrieved);
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(retrieved.count(), 1);
        QCOMPARE(retrieved.at(0).at(0).toByteArray(), expected);
    }

    // Only a 200 propstat holds the tag, and a body that cannot be read is a failure, not an
    // empty or partial tag.
    void testEtagAnswersWithoutATag_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("retrieved");

        const QByteArray start = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                                 "<d:href>/remote.php/dav/files/alice/F/</d:href>";
        // A tag inside a 404 propstat is not taken. The job still succeeds, with an empty tag.
        QTest::newRow("tag in a 404 propstat")
            << start + "<d:propstat><d:prop><d:getetag>\"nf\"</d:getetag></d:prop>"
                       "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response></d:multistatus>"
            << true;
        // Bodies that break off fail the job and emit no etagRetrieved, even when the tag itself
        // arrived whole before the cut.
        QTest::newRow("cut off before the tag") << start + "<d:propstat><d:prop><d:get" << false;
        QTest::newRow("cut off after the tag")
            << start + "<d:propstat><d:prop><d:getetag>\"abc\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:st"
            << false;
    }

    void testEtagAnswersWithoutATag()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, retrieved);

        injectAnswer("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/F"), 207, body);
        auto job = new RequestEtagJob(_account, QStringLiteral("F"));
        QSignalSpy etags(job, &RequestEtagJob::etagRetrieved);
        // Left empty if finishedWithResult never fires, so the next check fails instead of
        // comparing a default.
        std::optional<bool> succeeded;
        QByteArray resultEtag;
        connect(job, &RequestEtagJob::finishedWithResult, this, [&](const HttpResult<QByteArray> &result) {
            succeeded = bool(result);
            if (result) {
                resultEtag = *result;
            }
        });
        job->start();
        QVERIFY(waitForDeletion(job));
        QVERIFY(succeeded.has_value());
        QCOMPARE(*succeeded, retrieved);
        QCOMPARE(etags.count(), retrieved ? 1 : 0);
        // Empty in every row: the 404 row succeeds without a tag, and the failing rows never set
        // it.
        QVERIFY(resultEtag.isEmpty());
    }

    void testEtagOfAMissingFolder()
    {
        auto job = new RequestEtagJob(_account, QStringLiteral("missing"));
        QSignalSpy retrieved(job, &RequestEtagJob::etagRetrieved);
        int code = 0;
        QString message;
        connect(job, &RequestEtagJob::finishedWithResult, this, [&](const HttpResult<QByteArray> &result) {
            QVERIFY(!result);
            // The error carries the HTTP code and a message meant for the user.
            code = result.error().code;
            message = result.error().message;
        });
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(retrieved.count(), 0);
        QCOMPARE(code, 404);
        QVERIFY(message.startsWith(QStringLiteral("We couldn’t find what you were looking for.")));
    }

    // ---- folders ---------------------------------------------------------------------

    void testMkCol()
    {
        // The extra headers are given with B first. The checks below require X-A-Extra to be sent
        // before X-B-Extra.
        auto job = new MkColJob(_account, QStringLiteral("new"), { { "X-B-Extra", "2" }, { "X-A-Extra", "1" } });
        QByteArray fileId;
        // The reply's TW-FileId header names the new folder's id.
        connect(job, &MkColJob::finishedWithoutError, this, [&fileId, job] { fileId = job->reply()->rawHeader("TW-FileId"); });
        job->start();
        QVERIFY(waitForDeletion(job));
        QVERIFY(!fileId.isEmpty());
        QVERIFY(QFileInfo(_server->userDir() + QStringLiteral("/new")).isDir());

        const auto request = _server->recordedRequests("MKCOL", QString()).value(0);
        // MKCOL goes out with an explicit Content-Length of 0 and no body bytes.
        QCOMPARE(request.header("Content-Length"), QByteArray("0"));
        QCOMPARE(request.bodyLength, 0);
        int a = -1;
        int b = -1;
        for (int i = 0; i < request.headers.size(); ++i) {
            if (request.headers[i].first == "X-A-Extra") {
                a = i;
            } else if (request.headers[i].first == "X-B-Extra") {
                b = i;
            }
        }
        QVERIFY(a >= 0 && b > a);

        // The folder exists now: a 405 arrives as an error.
        auto again = new MkColJob(_account, Utility::concatUrlPath(_account->davUrl(), QStringLiteral("new")), {});
        QSignalSpy failed(again, &MkColJob::finishedWithError);
        again->start();
        QVERIFY(waitForDeletion(again));
        QCOMPARE(failed.count(), 1);
    }

    // ---- properties ------------------------------------------------------------------

    void testPropfind()
    {
        QVERIFY(_server->putFile({}, QStringLiteral("p.txt"), "p"));
        // Sets the permissions property to null before the PROPFIND.
        QVERIFY(_server->setProperties({}, QStringLiteral("p.txt"), { { QStringLiteral("tw:permissions"), QJsonValue::Null } }));
        auto job = new PropfindJob(_account, QStringLiteral("p.txt"));
        job->setProperties({ "getetag", tw + "permissions" });
        QVariantMap values;
        // The result map is keyed by local property names, without namespace.
        connect(job, &PropfindJob::result, this, [&values](const QVariantMap &map) { values = map; });
        job->start();
        QVERIFY(waitForDeletion(job));
        QVERIFY(!values.value(QStringLiteral("getetag")).toString().isEmpty());
        // The server reports it in a 404 propstat: absent, not an empty value.
        QVERIFY(!values.contains(QStringLiteral("permissions")));

        const auto request = _server->recordedRequests("PROPFIND", QString()).value(0);
        QCOMPARE(request.header("Depth"), QByteArray("0"));
        QVERIFY(request.body.contains("    <d:getetag />\n"));
        QVERIFY(request.body.startsWith("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:tw=\"" + DavNamespaces::tw() + "\">\n"));
        QVERIFY(request.body.contains("    <tw:permissions />\n"));
    }

    void testPropfindTags()
    {
        // Tags become a string list. System tags become a list of maps, each holding its text
        // under "tag" and its attributes under their local names.
        injectAnswer("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/t.txt"), 207,
            multistatusOf("/remote.php/dav/files/alice/t.txt",
                "<tw:tags><tw:tag>red</tw:tag><tw:tag>blue</tw:tag></tw:tags>"
                "<tw:system-tags><tw:system-tag tw:can-assign=\"true\" tw:id=\"4\">sys</tw:system-tag></tw:system-tags>"));
        auto job = new PropfindJob(_account, QStringLiteral("t.txt"));
        job->setProperties({ tw + "tags", tw + "system-tags" });
        QVariantMap values;
        connect(job, &PropfindJob::result, this, [&values](const QVariantMap &map) { values = map; });
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(values.value(QStringLiteral("tags")).toStringList(), QStringList({ "red", "blue" }));
        const auto systemTags = values.value(QStringLiteral("system-tags")).toList();
        QCOMPARE(systemTags.size(), 1);
        const auto tag = systemTags.first().toMap();
        QCOMPARE(tag.value(QStringLiteral("tag")).toString(), QStringLiteral("sys"));
        QCOMPARE(tag.value(QStringLiteral("can-assign")).toString(), QStringLiteral("true"));
        QCOMPARE(tag.value(QStringLiteral("id")).toString(), QStringLiteral("4"));
    }

    void testPropfindTakesOnlyOkPropertiesOfTheirNamespace()
    {
        // A 200 propstat holds permissions in both tw and x, plus an x note. getetag and fileid
        // sit in a 404 propstat.
        injectAnswer("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/q.txt"), 207,
            "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"" + DavNamespaces::tw()
                + "\" xmlns:x=\"urn:x\"><d:response><d:href>/remote.php/dav/files/alice/q.txt</d:href>"
                  "<d:propstat><d:prop><tw:permissions>R</tw:permissions><x:permissions>RGDNVW</x:permissions>"
                  "<x:note>n</x:note></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                  "<d:propstat><d:prop><d:getetag/><tw:fileid>4</tw:fileid></d:prop>"
                  "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response></d:multistatus>");
        auto job = new PropfindJob(_account, QStringLiteral("q.txt"));
        // "urn:x:note" names the note by namespace and local name, like the tw-prefixed names.
        job->setProperties({ "getetag", tw + "permissions", tw + "fileid", "urn:x:note" });
        QVariantMap values;
        connect(job, &PropfindJob::result, this, [&values](const QVariantMap &map) { values = map; });
        job->start();
        QVERIFY(waitForDeletion(job));
        // Only the tw permissions value "R" is taken, because tw is the namespace that was asked
        // for.
        QCOMPARE(values.value(QStringLiteral("permissions")).toString(), QStringLiteral("R"));
        QCOMPARE(values.value(QStringLiteral("note")).toString(), QStringLiteral("n"));
        // Properties reported only in the 404 propstat are left out rather than set to empty.
        QVERIFY(!values.contains(QStringLiteral("getetag")));
        QVERIFY(!values.contains(QStringLiteral("fileid")));
    }

    void testPropfindFailures()
    {
        // A redirect that is not followed (it points at itself) ends the job.
        QVERIFY(_server->injectRedirect("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/r.txt"), 302,
            "/remote.php/dav/files/alice/r.txt"));
        auto job = new PropfindJob(_account, QStringLiteral("r.txt"));
        job->setProperties({ "getetag" });
        QSignalSpy failed(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError));
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob.propfind"));
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(failed.count(), 1);
        // The failure is logged with the request's path.
        QVERIFY(capture.contains(QStringLiteral("/remote.php/dav/files/alice/r.txt")));

        // A 207 whose body is not XML fails the job, and the failure is logged as a parser error.
        injectAnswer("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/x.txt"), 207, "not xml at all");
        job = new PropfindJob(_account, QStringLiteral("x.txt"));
        job->setProperties({ "getetag" });
        QSignalSpy failedAgain(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError));
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(failedAgain.count(), 1);
        QVERIFY(capture.contains(QStringLiteral("XML parser error: ")));
    }

    void testProppatch()
    {
        QVERIFY(_server->putFile({}, QStringLiteral("n.txt"), "n"));
        auto job = new ProppatchJob(_account, QStringLiteral("n.txt"));
        // One name with a namespace and one without. The value contains <, >, & and quotes, which
        // must be escaped in the body.
        job->setProperties({ { "urn:x:note", "a <b> & \"c\"" }, { "plain", "v" } });
        QSignalSpy success(job, &ProppatchJob::success);
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(success.count(), 1);

        const auto request = _server->recordedRequests("PROPPATCH", QString()).value(0);
        // A propertyupdate with one set block that declares only the d namespace.
        QVERIFY(request.body.startsWith("<?xml version=\"1.0\" ?>\n<d:propertyupdate xmlns:d=\"DAV:\">\n  <d:set><d:prop>\n"));
        // A property without namespace is written as a bare element.
        QVERIFY(request.body.contains("    <plain>v</plain>\n"));
        // A namespaced property gets a default xmlns, and its value is written as entities.
        QVERIFY(request.body.contains("    <note xmlns=\"urn:x\">a &lt;b&gt; &amp; &quot;c&quot;</note>\n"));

        // The value arrives unchanged.
        auto read = new PropfindJob(_account, QStringLiteral("n.txt"));
        read->setProperties({ "urn:x:note" });
        QVariantMap values;
        connect(read, &PropfindJob::result, this, [&values](const QVariantMap &map) { values = map; });
        read->start();
        QVERIFY(waitForDeletion(read));
        QCOMPARE(values.value(QStringLiteral("note")).toString(), QStringLiteral("a <b> & \"c\""));
    }

    void testProppatchFailures()
    {
        QVERIFY(_server->putFile({}, QStringLiteral("n.txt"), "n"));
        // How a PROPPATCH of n.txt ends: one of its two signals, once.
        const auto patch = [this](const QMap<QByteArray, QByteArray> &properties) {
            auto job = new ProppatchJob(_account, QStringLiteral("n.txt"));
            job->setProperties(properties);
            QSignalSpy success(job, &ProppatchJob::success);
            QSignalSpy failure(job, &ProppatchJob::finishedWithError);
            job->start();
            const bool ended = waitForDeletion(job);
            return QStringLiteral("%1: %2 success, %3 error").arg(ended ? QStringLiteral("ended") : QStringLiteral("running"))
                .arg(success.count())
                .arg(failure.count());
        };
        const QString failed = QStringLiteral("ended: 0 success, 1 error");

        // The server refuses one of the properties inside a 207 answer.
        QCOMPARE(patch({ { "DAV::getetag", "x" }, { "urn:x:note", "n" } }), failed);

        // A 200 is not the answer of a property update.
        injectAnswer("PROPPATCH", QStringLiteral("/remote.php/dav/files/alice/n.txt"), 200, "");
        QCOMPARE(patch({ { "urn:x:note", "n" } }), failed);

        // An answer cut off before its statuses confirms nothing.
        injectAnswer("PROPPATCH", QStringLiteral("/remote.php/dav/files/alice/n.txt"), 207,
            "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/remote.php/dav/files/alice/n.txt"
            "</d:href><d:propstat><d:prop><note xmlns=\"urn:x\"/></d:prop><d:sta");
        QCOMPARE(patch({ { "urn:x:note", "n" } }), failed);

        // An empty property list still goes out.
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob.proppatch"));
        // An empty list is sent anyway and counts as success, with a logged warning.
        QCOMPARE(patch({}), QStringLiteral("ended: 1 success, 0 error"));
        QVERIFY(capture.contains(QStringLiteral("Proppatch with no properties!")));
    }

    // ---- locks -----------------------------------------------------------------------

    // The holder named in a 423 answer: its display name for a user lock, else the editor.
    void testLockOwnerOfALockedFile_data()
    {
        QTest::addColumn<QByteArray>("ownerType");
        QTest::addColumn<QString>("owner");

        // Type 0 names the display name and type 1 names the editor. Any other value falls back to
        // the display name: 7, -1, and 4294967297, which does not fit in 32 bits.
        QTest::newRow("user lock") << QByteArray("0") << QStringLiteral("Bob");
        QTest::newRow("app lock") << QByteArray("1") << QStringLiteral("office");
        QTest::newRow("unknown type") << QByteArray("7") << QStringLiteral("Bob");
        QTest::newRow("negative type") << QByteArray("-1") << QStringLiteral("Bob");
        QTest::newRow("type beyond 32 bits") << QByteArray("4294967297") << QStringLiteral("Bob");
    }

    void testLockOwnerOfALockedFile()
    {
        QFETCH(QByteArray, ownerType);
        QFETCH(QString, owner);

        // A 423 answer whose body is a d:prop with the lock fields in the vy namespace.
        injectAnswer("LOCK", QStringLiteral("/remote.php/dav/files/alice/l.txt"), 423,
            "<?xml version=\"1.0\"?><d:prop xmlns:d=\"DAV:\" xmlns:vy=\"" + DavNamespaces::vy()
                + "\"><vy:lock>1</vy:lock><vy:lock-owner-type>" + ownerType
                + "</vy:lock-owner-type><vy:lock-owner-displayname>Bob</vy:lock-owner-displayname>"
                  "<vy:lock-owner-editor>office</vy:lock-owner-editor></d:prop>");
        auto job = new LockFileJob(_account, nullptr, QStringLiteral("l.txt"), QStringLiteral("/"), QStringLiteral("/tmp"),
            QStringLiteral("e"), SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockOwnerType::UserLock);
        QSignalSpy failed(job, &LockFileJob::finishedWithError);
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(failed.count(), 1);
        // finishedWithError carries the HTTP status first and the lock holder third.
        QCOMPARE(failed.at(0).at(0).toInt(), 423);
        QCOMPARE(failed.at(0).at(2).toString(), owner);
    }

    // ---- small jobs ------------------------------------------------------------------

    void testEntityExistsAndSimpleFileJob()
    {
        QVERIFY(_server->putFile({}, QStringLiteral("gone.txt"), "g"));
        // Returns -1 if the exists signal never fires.
        const auto status = [this](const QString &path) {
            auto job = new EntityExistsJob(_account, path);
            int code = -1;
            connect(job, &EntityExistsJob::exists, this,
                [&code](QNetworkReply *reply) { code = httpStatusOf(reply); });
            job->start();
            waitForDeletion(job);
            return code;
        };
        // /status.php is an ordinary path on the server. Both checks go out as HEAD requests,
        // which the count below confirms.
        QCOMPARE(status(QStringLiteral("/status.php")), 200);
        QCOMPARE(status(QStringLiteral("/nothing/here")), 404);
        QCOMPARE(_server->recordedRequests("HEAD", QString()).size(), 2);

        auto job = new SimpleFileJob(_account, QStringLiteral("gone.txt"));
        int deleted = -1;
        connect(job, &SimpleFileJob::finishedSignal, this,
            [&deleted](QNetworkReply *reply) { deleted = httpStatusOf(reply); });
        // startRequest sends the given verb. The 204 of a successful delete must reach
        // finishedSignal, and the file must be gone from disk.
        job->startRequest("DELETE");
        QVERIFY(waitForDeletion(job));
        QCOMPARE(deleted, 204);
        QVERIFY(!QFile::exists(_server->userDir() + QStringLiteral("/gone.txt")));
    }

    void testAvatar_data()
    {
        QTest::addColumn<AvatarRow>("row");

        // The server version picks the avatar URL: the index.php form for 9.0.0, and the DAV
        // avatars path with a .png name from 10.0.0 on. An unknown user gets no image.
        QTest::newRow("old server") << AvatarRow{.serverVersion = "9.0.0", .user = "alice",
            .path = "/index.php/avatar/alice/64", .image = true};
        QTest::newRow("new server") << AvatarRow{.serverVersion = "10.0.0", .user = "alice",
            .path = "/remote.php/dav/avatars/alice/64.png", .image = true};
        QTest::newRow("unknown user")
            << AvatarRow{.serverVersion = "28.0.0", .user = "nobody", .path = "/remote.php/dav/avatars/nobody/64.png"};
    }

    void testAvatar()
    {
        QFETCH(AvatarRow, row);
        const auto &serverVersion = row.serverVersion;
        const auto &user = row.user;
        const auto &path = row.path;
        const auto &image = row.image;

        _account->setServerVersion(serverVersion);
        auto job = new AvatarJob(_account, user, 64);
        // Starts as a non-null 1x1 image, so a null result proves the job emitted a null image
        // rather than nothing at all.
        QImage avatar(1, 1, QImage::Format_ARGB32);
        connect(job, &AvatarJob::avatarPixmap, this, [&avatar](const QImage &img) { avatar = img; });
        job->start();
        QVERIFY(waitForDeletion(job));
        // The job's single request is the first one recorded, so its path shows which URL form was
        // chosen.
        QCOMPARE(_server->recordedRequests().value(0).path, path);
        QCOMPARE(avatar.isNull(), !image);
        if (image) {
            QCOMPARE(avatar.size(), QSize(64, 64));
        }
    }

    void testAvatarThatIsNoImage()
    {
        injectAnswer("GET", QStringLiteral("/remote.php/dav/avatars/alice/32.png"), 200, "not an image", "image/png");
        _account->setServerVersion(QStringLiteral("28.0.0"));
        auto job = new AvatarJob(_account, QStringLiteral("alice"), 32);
        QSignalSpy spy(job, &AvatarJob::avatarPixmap);
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(spy.count(), 1);
        // A body that does not decode as an image still emits avatarPixmap once, with a null
        // image.
        QVERIFY(spy.at(0).at(0).value<QImage>().isNull());
    }

    void testCircularAvatar()
    {
        // A null image stays null.
        QVERIFY(AvatarJob::makeCircularAvatar(QImage()).isNull());
        QImage wide(100, 50, QImage::Format_ARGB32);
        wide.fill(Qt::red);
        const auto round = AvatarJob::makeCircularAvatar(wide);
        // The result is a square sized by the longer side. The 100x50 image sits at the top, so
        // (50,25) is red and (50,75) inside the circle is transparent.
        QCOMPARE(round.size(), QSize(100, 100));
        QCOMPARE(qAlpha(round.pixel(0, 0)), 0); // outside the circle
        QCOMPARE(round.pixel(50, 25), QColor(Qt::red).rgba()); // inside, on the image
        QCOMPARE(qAlpha(round.pixel(50, 75)), 0); // inside the circle, below the image
    }

    void testIcon()
    {
        // There is no start() call here; the test expects the request to run once the job exists.
        // jobFinished fills data and error sets *error, so -1 means no error arrived.
        const auto fetch = [this](const QUrl &url, QByteArray *data, int *error) {
            auto job = new IconJob(_account, url);
            connect(job, &IconJob::jobFinished, this, [data](const QByteArray &bytes) { *data = bytes; });
            connect(job, &IconJob::error, this, [error](QNetworkReply::NetworkError e) { *error = e; });
            waitForDeletion(job);
        };
        QByteArray data;
        int error = -1;
        fetch(Utility::concatUrlPath(_server->url(), QStringLiteral("/core/img/folder.svg")), &data, &error);
        QVERIFY(data.startsWith("<svg"));
        QCOMPARE(error, -1);

        data.clear();
        fetch(Utility::concatUrlPath(_server->url(), QStringLiteral("/core/img/missing")), &data, &error);
        // A missing icon reports ContentNotFoundError and leaves data empty.
        QCOMPARE(error, int(QNetworkReply::ContentNotFoundError));
        QVERIFY(data.isEmpty());

        // Nor to a local file.
        QTemporaryDir dir;
        const QString local = TestUtils::writeFile(dir.path(), QStringLiteral("icon.svg"), "<svg>local</svg>");
        // A redirect to a file: URL is refused with ProtocolUnknownError, and the local file's
        // content never arrives.
        QVERIFY(_server->injectRedirect("GET", QStringLiteral("/apps/y/icon"), 302, QUrl::fromLocalFile(local).toEncoded()));
        data.clear();
        error = -1;
        fetch(Utility::concatUrlPath(_server->url(), QStringLiteral("/apps/y/icon")), &data, &error);
        QCOMPARE(error, int(QNetworkReply::ProtocolUnknownError));
        QVERIFY(data.isEmpty());

        // An icon named by the server may lead elsewhere; the account's credentials stay home.
        const QByteArray port = QByteArray::number(_server->port());
        // Redirects to the same port under the name "localhost", which is a different host from
        // the account's.
        QVERIFY(_server->injectRedirect("GET", QStringLiteral("/apps/x/icon"), 302, "http://localhost:" + port + "/core/img/app.svg"));
        QVERIFY(_server->clearRecordedRequests());
        data.clear();
        error = -1;
        fetch(Utility::concatUrlPath(_server->url(), QStringLiteral("/apps/x/icon")), &data, &error);
        QVERIFY(data.contains("<title>app</title>"));
        const auto requests = _server->recordedRequests();
        // Two requests were recorded: the original carries the account's Authorization header, and
        // the redirected one to the other host carries none.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].header("Authorization"), _server->authorizationHeader());
        QCOMPARE(requests[1].header("Host"), "localhost:" + port);
        QVERIFY(!requests[1].hasHeader("Authorization"));
    }

    void testPrivateLink()
    {
        QVERIFY(_server->putFile({}, QStringLiteral("doc.txt"), "d"));
        QObject target;
        // "not called" marks that the callback has not run yet, since an empty string is a valid
        // result.
        const auto fetch = [this, &target](const QString &path, const QByteArray &numericId) {
            QString link = QStringLiteral("not called");
            fetchPrivateLinkUrl(_account, path, numericId, &target, [&link](const QString &url) { link = url; });
            waitUntil([&link] { return link != QLatin1String("not called"); });
            return link;
        };

        const QString base = _server->url().toString();
        const QString serverLink = fetch(QStringLiteral("doc.txt"), "7");
        // The server's private link is used when it has one. The id 7 passed in plays no part.
        QVERIFY2(serverLink.startsWith(base + QStringLiteral("/index.php/f/")), qPrintable(serverLink));

        // Without a private link the file id of the answer is used, not the one passed in.
        QVERIFY(_server->setProperties({}, QStringLiteral("doc.txt"), { { QStringLiteral("tw:privatelink"), QString() } }));
        // The left eight characters of TW-FileId are read as a number, so a header starting with
        // 00000042 gives 42.
        const auto fileId = _server->davRequest("HEAD", {}, QStringLiteral("doc.txt")).header("TW-FileId").left(8).toLongLong();
        QCOMPARE(fetch(QStringLiteral("doc.txt"), "7"), base + QStringLiteral("/index.php/f/") + QString::number(fileId));

        // A failed request falls back to the id passed in, or to nothing.
        QCOMPARE(fetch(QStringLiteral("missing.txt"), "42"), base + QStringLiteral("/index.php/f/42"));
        QCOMPARE(fetch(QStringLiteral("missing.txt"), QByteArray()), QString());

        // A target that goes first is not called back. A second lookup, sent after it and held
        // back as long, marks the moment the first answer would have come.
        QVERIFY(_server->injectDelay("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/doc.txt"), 300, 2));
        bool called = false;
        auto shortLived = new QObject;
        fetchPrivateLinkUrl(_account, QStringLiteral("doc.txt"), "1", shortLived, [&called](const QString &) { called = true; });
        // Deletes the target while its request is still held back.
        delete shortLived;
        QString laterUrl;
        QObject longLived;
        fetchPrivateLinkUrl(_account, QStringLiteral("doc.txt"), "1", &longLived, [&laterUrl](const QString &url) { laterUrl = url; });
        // Waits for the second answer. By then the first answer has come too, and its callback
        // must not have run for the deleted target.
        TWC_TRY_VERIFY(!laterUrl.isEmpty());
        QVERIFY(!called);
    }
};

// QTEST_MAIN, unlike the reader test, creates a full application, which the image and pixel checks
// here may need.
QTEST_MAIN(TestWebDavJobs)
#include "test_webdavjobs.moc"
