/*
 * Tests the parser that reads WebDAV multistatus listings, fed either in one call or piece by
 * piece, together with two static LsColJob helpers: the one that turns a property map into a
 * RemoteInfo and the one that picks the default properties to request. Small builders (response,
 * propstat, multistatus) put bodies together from raw byte fragments, so a test can slip in
 * malformed or unusual XML exactly as given. runParser wires the parser's signals into a
 * ParseResult. It then feeds the body either through parse() or through the begin(), addData()…,
 * finish() sequence, which is the order the streaming calls need. describe() turns each iterated
 * entry into one string, so a whole listing can be compared as a QStringList. Table-driven tests
 * carry their rows in plain structs that are registered as metatypes.
 */
#include "account/account.h"
#include "webdav/davnamespaces.h"
#include "logcapture.h"
#include "webdav/lscoljob.h"
#include "webdav/lscolxmlparser.h"
#include "utility.h"

#include <QSignalSpy>
#include <QUrl>
#include <QTest>

#include <limits>

using namespace TWC;

namespace {

// One response element; `propstats` are complete <d:propstat> elements.
QByteArray response(const QByteArray &href, const QByteArray &propstats)
{
    // The href goes in unescaped, so callers can pass percent-encoded, blank or broken hrefs. An
    // empty propstats argument gives a response that holds only its href.
    return "<d:response><d:href>" + href + "</d:href>" + propstats + "</d:response>\n";
}

// The status defaults to a 200 line. Tests pass other status lines to check that only a
// well-formed 200 propstat adds properties.
QByteArray propstat(const QByteArray &props, const QByteArray &status = "HTTP/1.1 200 OK")
{
    return "<d:propstat><d:prop>" + props + "</d:prop><d:status>" + status + "</d:status></d:propstat>";
}

QByteArray multistatus(const QByteArray &responses)
{
    // Binds d to DAV: and binds tw and vy to the DavNamespaces values, so the tw: and vy: elements
    // inside the responses resolve to the namespaces the parser looks for. The responses go
    // between the root tags unchanged.
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"" + DavNamespaces::tw()
        + "\" xmlns:vy=\"" + DavNamespaces::vy() + "\">\n" + responses + "</d:multistatus>\n";
}

// A DAV collection marker. In the iterated map it shows up as
// "resourcetype=<collection></collection>", and it puts the entry's href, with its trailing slash,
// into the subfolder list.
const QByteArray collection = "<d:resourcetype><d:collection/></d:resourcetype>";
// An empty resourcetype marks a plain file. It shows up as "resourcetype=" with an empty value.
const QByteArray file = "<d:resourcetype/>";

// "href" or "href[key=value;...]" per iterated entry, the map in key order.
QString describe(const QString &href, const QMap<QString, QString> &properties)
{
    // An entry with no 200 properties, for example one that has only a 404 propstat, compares as
    // its bare href.
    if (properties.isEmpty()) {
        return href;
    }
    // QMap iterates in key order, so getetag comes before resourcetype whatever the order in the
    // XML, e.g. "/dav/files/u/A/b.txt[getetag=\"e1\";resourcetype=]".
    QStringList parts;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        parts << it.key() + QLatin1Char('=') + it.value();
    }
    return href + QLatin1Char('[') + parts.join(QLatin1Char(';')) + QLatin1Char(']');
}

// Everything one parse reports. ok is the return value of parse() or finish(). iterated holds one
// describe() string per directoryListingIterated. subfolders is the last list the parser
// signalled. folderInfos is filled by the parser through the pointer it is given.
struct ParseResult
{
    bool ok = false;
    QStringList iterated;
    QStringList subfolders;
    bool finishedWithoutError = false;
    QHash<QString, ExtraFolderInfo> folderInfos;
};

// The base URL against which absolute hrefs are checked for the same scheme, host and port. Its
// path matches the expectedPath most tests pass.
const QUrl listedUrl(QStringLiteral("http://127.0.0.1:8080/dav/files/u/A"));

// Bodies of a few MiB are read while they arrive, by another reader than small ones: blanks
// that many in front of the root element take a body there.
QByteArray streamedForm(const QByteArray &body)
{
    // Five MiB of blanks puts even a tiny listing past the size at which the streaming reader
    // takes over, so the same rows exercise both readers.
    const QByteArray padding(5 * 1024 * 1024, ' ');
    // The XML declaration must stay at the very start of the document, so the blanks go after it
    // (indexOf returns the position of "?>", and +2 steps past it) and before the root element.
    // With no declaration, the padding goes at offset 0.
    const auto declarationEnd = body.startsWith("<?xml") ? body.indexOf("?>") + 2 : 0;
    return body.left(declarationEnd) + padding + body.mid(declarationEnd);
}

// pieceSize 0 means one parse() call. Any other value cuts the body into pieces of that many
// bytes, with a shorter last piece: a 10000-byte body in 4093-byte pieces goes in as 4093, 4093
// and 1814 bytes.
ParseResult runParser(const QByteArray &body, const QString &expectedPath, const QUrl &baseUrl = listedUrl,
    qsizetype pieceSize = 0)
{
    ParseResult result;
    LsColXMLParser parser;
    parser.setBaseUrl(baseUrl);
    // The parser is the context object for these connections and is declared after result. It is
    // therefore destroyed first, which drops the connections before the captured result goes away.
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, &parser,
        [&result](const QString &name, const QMap<QString, QString> &props) { result.iterated << describe(name, props); });
    // Each emission replaces the earlier list, so only the last subfolder list the parser sends is
    // kept.
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders, &parser,
        [&result](const QStringList &items) { result.subfolders = items; });
    QObject::connect(&parser, &LsColXMLParser::finishedWithoutError, &parser,
        [&result] { result.finishedWithoutError = true; });
    if (pieceSize == 0) {
        result.ok = parser.parse(body, &result.folderInfos, expectedPath);
        return result;
    }
    // The return values of addData() are not checked here; the outcome of a streamed parse is
    // taken from finish() alone.
    parser.begin(&result.folderInfos, expectedPath);
    for (qsizetype at = 0; at < body.size(); at += pieceSize) {
        parser.addData(body.mid(at, pieceSize));
    }
    result.ok = parser.finish();
    return result;
}

// Maps a field name from a data row to one RemoteInfo member, so one table can test many fields.
// Numbers are wrapped as qint64 so that their variant type matches the rows'
// QVariant::fromValue<qint64> expectations in QCOMPARE.
QVariant field(const RemoteInfo &info, const QString &name)
{
    if (name == QLatin1String("isDirectory")) return info.isDirectory;
    if (name == QLatin1String("modtime")) return QVariant::fromValue<qint64>(info.modtime);
    if (name == QLatin1String("size")) return QVariant::fromValue<qint64>(info.size);
    if (name == QLatin1String("folderSize")) return QVariant::fromValue<qint64>(info.folderSize);
    if (name == QLatin1String("etag")) return info.etag;
    if (name == QLatin1String("fileId")) return info.fileId;
    if (name == QLatin1String("checksumHeader")) return info.checksumHeader;
    // An unset permission is shown as "null", so a row can tell it apart from an empty permission
    // string.
    if (name == QLatin1String("remotePerm")) return info.remotePerm.isNull() ? QStringLiteral("null") : info.remotePerm.toString();
    if (name == QLatin1String("sharedByMe")) return info.sharedByMe;
    if (name == QLatin1String("e2eEncrypted")) return info.e2eEncrypted;
    if (name == QLatin1String("directDownloadUrl")) return info.directDownloadUrl;
    if (name == QLatin1String("directDownloadCookies")) return info.directDownloadCookies;
    // The enums are cast to int so they compare equal to the rows' plain QVariant(int) values.
    if (name == QLatin1String("locked")) return static_cast<int>(info.locked);
    if (name == QLatin1String("lockOwnerType")) return static_cast<int>(info.lockOwnerType);
    if (name == QLatin1String("lockTime")) return QVariant::fromValue<qint64>(info.lockTime);
    if (name == QLatin1String("lockTimeout")) return QVariant::fromValue<qint64>(info.lockTimeout);
    // Joins the four lock owner texts with '|', so one row checks all of them at once, e.g.
    // "bob|Bob|office|tok".
    if (name == QLatin1String("lockOwner")) return info.lockOwnerId + QLatin1Char('|') + info.lockOwnerDisplayName
        + QLatin1Char('|') + info.lockOwnerEditor + QLatin1Char('|') + info.lockToken;
    // Gives "flag|file", e.g. "1|IMG_1.MOV" when a live photo file is set.
    if (name == QLatin1String("livePhoto")) return QStringLiteral("%1|%2").arg(info.isLivePhoto).arg(info.livePhotoFile);
    // Gives "used/available", where -1/-1 means the quota was not taken.
    if (name == QLatin1String("quota")) return QStringLiteral("%1/%2").arg(info.folderQuota.bytesUsed).arg(info.folderQuota.bytesAvailable);
    // An unknown name returns text that no row expects, so a misspelled field name fails the
    // comparison instead of passing by accident.
    return QStringLiteral("unknown field %1").arg(name);
}

using Props = QMap<QString, QString>;

// One testParse row. ok false also means finishedWithoutError must stay false. iterated and
// subfolders default to empty, so failing rows only list what was reported before the failure.
struct ParseRow
{
    QByteArray body {};
    QString expectedPath {};
    bool ok = false;
    QStringList iterated {};
    QStringList subfolders {};
};

// algorithm is stored as an int and cast to RemotePermissions::MountedPermissionAlgorithm when the
// row runs.
struct PropertyMapRow
{
    Props map {};
    int algorithm = 0;
    QString fieldName {};
    QVariant expected {};
};

// type is a LsColJob::FolderType stored as an int. count is the expected length of the property
// list. afterShareAttributes is the entry expected right after vy:share-attributes.
struct DefaultPropertiesRow
{
    int type = 0;
    QString serverVersion {};
    QString locking {};
    int count = 0;
    QByteArray afterShareAttributes {};
};

} // namespace

// Registering the structs lets QTest::addColumn and QFETCH carry them as column values.
Q_DECLARE_METATYPE(ParseRow)
Q_DECLARE_METATYPE(PropertyMapRow)
Q_DECLARE_METATYPE(DefaultPropertiesRow)

class TestLsColParser : public QObject
{
    Q_OBJECT

private slots:
    // Each row is checked whole and streamed. A row with ok false expects a failure, and only the
    // entries listed before that failure.
    void testParse_data()
    {
        QTest::addColumn<ParseRow>("row");

        // No trailing slash here. Iterated names drop the trailing slash of a collection, while
        // subfolder entries keep it.
        const QString dir = QStringLiteral("/dav/files/u/A");

        // Entries come out in document order (b.txt before a.txt, not sorted). Only the collection
        // lands in the subfolder list.
        QTest::newRow("collection first, then files in document order") << ParseRow{
            .body = multistatus(response("/dav/files/u/A/", propstat(collection))
                + response("/dav/files/u/A/b.txt", propstat(file + "<d:getetag>\"e1\"</d:getetag>"))
                + response("/dav/files/u/A/a.txt", propstat(file))),
            .expectedPath = dir, .ok = true,
            .iterated = {"/dav/files/u/A[resourcetype=<collection></collection>]",
                "/dav/files/u/A/b.txt[getetag=\"e1\";resourcetype=]", "/dav/files/u/A/a.txt[resourcetype=]"},
            .subfolders = {"/dav/files/u/A/"}};

        // %20 is decoded in both outputs, but only the subfolder entry keeps the trailing slash:
        // "/dav/files/u/A/my dir" against "/dav/files/u/A/my dir/".
        QTest::newRow("percent-encoded folder name keeps its slash only in the folder list") << ParseRow{
            .body = multistatus(response("/dav/files/u/A/", propstat(collection))
                + response("/dav/files/u/A/my%20dir/", propstat(collection))),
            .expectedPath = dir, .ok = true,
            .iterated = {"/dav/files/u/A[resourcetype=<collection></collection>]",
                "/dav/files/u/A/my dir[resourcetype=<collection></collection>]"},
            .subfolders = {"/dav/files/u/A/", "/dav/files/u/A/my dir/"}};

        // This entry is dropped and the parse still succeeds, unlike the outside-path row below,
        // where the whole listing fails.
        QTest::newRow("dot-dot segment below the requested path is no name") << ParseRow{
            .body = multistatus(response("/dav/files/u/A/x/../b.txt", propstat(file))), .expectedPath = dir,
            .ok = true};

        // An href outside the requested path fails the parse. The root entry before it is still
        // reported, the later y entry never is, and no subfolder list is sent.
        QTest::newRow("href outside the requested path stops after the entries before it") << ParseRow{
            .body = multistatus(response("/dav/files/u/A/", propstat(collection))
                + response("/dav/files/u/B/x", propstat(file)) + response("/dav/files/u/A/y", propstat(file))),
            .expectedPath = dir, .iterated = {"/dav/files/u/A[resourcetype=<collection></collection>]"}};

        // The prefix must end at a segment boundary: "/dav/files/u/AB" shares its first characters
        // with "/dav/files/u/A" but is not inside it.
        QTest::newRow("a sibling whose name starts like the requested folder is outside")
            << ParseRow{.body = multistatus(response("/dav/files/u/AB/x", propstat(file))), .expectedPath = dir};

        // Decoded, %2e%2e is a dot-dot segment, so it is skipped like the plain form rather than
        // failing the parse.
        QTest::newRow("encoded dot-dot leaving the requested path is no name") << ParseRow{
            .body = multistatus(response("/dav/files/u/A/%2e%2e/B/x", propstat(file))), .expectedPath = dir,
            .ok = true};

        // An absolute href with a matching origin but another path fails the parse, just like a
        // path-only href outside the folder.
        QTest::newRow("an absolute href of another path is outside") << ParseRow{
            .body = multistatus(response("http://127.0.0.1:8080/dav/files/u/B/x", propstat(file))),
            .expectedPath = dir};

        // An href without a leading slash or a scheme is not under the requested path, so the
        // parse fails.
        QTest::newRow("a relative href is outside")
            << ParseRow{.body = multistatus(response("A/x", propstat(file))), .expectedPath = dir};

        // When "/" is listed, the root entry's iterated name is the empty string followed by its
        // properties, and its subfolder entry is "/".
        QTest::newRow("listing the root") << ParseRow{
            .body = multistatus(response("/", propstat(collection)) + response("/x", propstat(file))),
            .expectedPath = QStringLiteral("/"), .ok = true,
            .iterated = {"[resourcetype=<collection></collection>]", "/x[resourcetype=]"}, .subfolders = {"/"}};

        // The 404 propstat adds nothing, so the entry compares as its bare href.
        QTest::newRow("only a 404 propstat gives an empty map") << ParseRow{
            .body = multistatus(response("/dav/files/u/A/f", propstat("<d:getetag/>", "HTTP/1.1 404 Not Found"))),
            .expectedPath = dir, .ok = true, .iterated = {"/dav/files/u/A/f"}};

        // tw:size was only in the 404 propstat, so just getetag remains.
        QTest::newRow("200 and 404 propstats give the 200 properties only") << ParseRow{
            .body = multistatus(response("/dav/files/u/A/f", propstat("<d:getetag>\"e\"</d:getetag>")
                + propstat("<tw:size/>", "HTTP/1.1 404 Not Found"))),
            .expectedPath = dir, .ok = true, .iterated = {"/dav/files/u/A/f[getetag=\"e\"]"}};

        // Inner elements are written back with their local names only. An element with only an
        // attribute and no content gives an empty value.
        QTest::newRow("share types keep their inner elements without prefixes") << ParseRow{
            .body = multistatus(response("/dav/files/u/A/f", propstat("<tw:share-types><tw:share-type>0</tw:share-type></tw:share-types><tw:share-types2 a=\"b\"/>"))),
            .expectedPath = dir, .ok = true,
            .iterated = {"/dav/files/u/A/f[share-types=<share-type>0</share-type>;share-types2=]"}};

        // Without a multistatus root, the responses inside are still reported, but the parse fails
        // at the end.
        QTest::newRow("entries without a multistatus root, then a failure") << ParseRow{
            .body = "<?xml version=\"1.0\"?><x:root xmlns:x=\"urn:x\" xmlns:d=\"DAV:\">"
                + response("/dav/files/u/A/f", propstat(file)) + "</x:root>",
            .expectedPath = dir, .iterated = {"/dav/files/u/A/f[resourcetype=]"}};

        // The parser resolves an undeclared d prefix as DAV:, so this document succeeds.
        QTest::newRow("the d prefix works without a declaration") << ParseRow{
            .body = "<?xml version=\"1.0\"?><d:multistatus>" + response("/dav/files/u/A/f", propstat(file))
                + "</d:multistatus>",
            .expectedPath = dir, .ok = true, .iterated = {"/dav/files/u/A/f[resourcetype=]"}};

        // The body breaks inside the second href. The first, complete entry is reported, then the
        // parse fails.
        QTest::newRow("a broken document reports the complete entries before the error") << ParseRow{
            .body = multistatus(response("/dav/files/u/A/f", propstat(file))
                + "<d:response><d:href>/dav/files/u/A/g</d:hr"),
            .expectedPath = dir, .iterated = {"/dav/files/u/A/f[resourcetype=]"}};

        // All defaults: an empty body, ok false, and nothing reported.
        QTest::newRow("an empty body is not a listing") << ParseRow{.expectedPath = dir};
    }

    // Every row runs twice: once whole (small reader) and once padded and in pieces (streaming
    // reader). Both runs must give the same results.
    void testParse()
    {
        QFETCH(ParseRow, row);
        const auto &body = row.body;
        const auto &expectedPath = row.expectedPath;
        const auto &ok = row.ok;
        const auto &iterated = row.iterated;
        const auto &subfolders = row.subfolders;

        // Whole, and in pieces that end anywhere (in names, entities, tags) while it streams.
        for (const qsizetype pieceSize : { qsizetype(0), qsizetype(4093) }) {
            // Log lines of the listing category are captured for the failure check below.
            TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob.lscol"));
            const auto result = pieceSize ? runParser(streamedForm(body), expectedPath, listedUrl, pieceSize)
                                          : runParser(body, expectedPath);
            QCOMPARE(result.ok, ok);
            QCOMPARE(result.iterated, iterated);
            QCOMPARE(result.subfolders, subfolders);
            // finishedWithoutError must be sent exactly when the parse succeeds.
            QCOMPARE(result.finishedWithoutError, ok);
            if (!ok) {
                // Every failure must leave a reason in the log, either the "Invalid href" warning
                // or an ERROR line.
                QVERIFY(capture.contains(QStringLiteral("Invalid href")) || capture.contains(QStringLiteral("ERROR")));
            }
        }
    }

    // A streamed body agrees with itself however it is cut into pieces, and with the reader
    // of small bodies on the entries they share.
    void testStreamedBodyMatchesWholeBody()
    {
        // The root folder entry, with a folder size and a file id, so folderInfos gets filled.
        QByteArray responses = response("/dav/files/u/A/", propstat(collection + "<tw:size>7</tw:size><tw:fileid>1</tw:fileid>"));
        // Grows the body past 5 MiB, so it is read by the streaming reader. Each round adds a
        // folder whose name has encoded UTF-8 and a space, and a file whose name and etag use
        // entities. The file also gets share types, an unknown nested element and an extra 404
        // propstat.
        for (int i = 0; responses.size() < 5 * 1024 * 1024; ++i) {
            const QByteArray n = QByteArray::number(i);
            responses += response("/dav/files/u/A/d%C3%A4r%20" + n + "/",
                             propstat(collection + "<tw:size>" + n + "</tw:size><tw:fileid>" + n + "</tw:fileid>"))
                + response("/dav/files/u/A/f&amp;" + n,
                    propstat(file + "<d:getetag>&quot;e" + n + "&quot;</d:getetag>"
                        + "<tw:share-types><tw:share-type>" + n + "</tw:share-type></tw:share-types>"
                        + "<x:other xmlns:x=\"urn:x\"><x:deep>skipped</x:deep></x:other>")
                    + propstat(collection, "HTTP/1.1 404 Not Found"));
        }
        const QByteArray body = multistatus(responses);
        // The result of one call is the reference that every piece size must match.
        const auto whole = runParser(body, QStringLiteral("/dav/files/u/A"));
        QVERIFY(whole.ok);
        // More than 10000 entries, so the pieces cut through a great many responses.
        QVERIFY(whole.iterated.size() > 10000);
        // These sizes are not aligned to any structure in the body, so cuts fall at many different
        // points. The last one puts a border just past 1 MiB.
        for (const qsizetype pieceSize : { qsizetype(1021), qsizetype(65537), qsizetype(1024 * 1024 + 3) }) {
            const auto pieces = runParser(body, QStringLiteral("/dav/files/u/A"), listedUrl, pieceSize);
            QVERIFY(pieces.ok);
            QCOMPARE(pieces.iterated, whole.iterated);
            QCOMPARE(pieces.subfolders, whole.subfolders);
            // Only the number of folder infos is compared, not their contents.
            QCOMPARE(pieces.folderInfos.size(), whole.folderInfos.size());
        }

        // Cuts at the first response start after byte 100000 and closes the root there. The result
        // is small enough for the small reader, and its entries must equal the start of the
        // streamed listing.
        const qsizetype cut = body.indexOf("<d:response>", 100000);
        const auto small = runParser(body.left(cut) + "</d:multistatus>\n", QStringLiteral("/dav/files/u/A"));
        QVERIFY(small.ok);
        QCOMPARE(small.iterated, whole.iterated.mid(0, small.iterated.size()));
    }

    // After the document only blanks, comments and processing instructions may follow, also
    // when they come in later pieces than the document's end.
    void testAfterTheEndOfAStreamedBody_data()
    {
        // after is the text that follows the closed listing. error is text its errorString must
        // contain; an empty error means finish() must succeed.
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("error");
        const QString extra = QStringLiteral("Extra content at end of document.");
        QTest::newRow("blanks") << QByteArray(" \n\t ") << QString();
        QTest::newRow("a comment") << QByteArray("\n<!-- done -->\n") << QString();
        QTest::newRow("another element") << QByteArray("\n<d:response/>") << extra;
        QTest::newRow("an unfinished comment") << QByteArray("<!-- done") << QStringLiteral("Premature end of document.");
        QTest::newRow("text") << QByteArray("\n\nx") << extra;
        // 70 KiB of text after the end is still reported as extra content, however much of it
        // there is.
        QTest::newRow("more than a listing's end holds") << QByteArray(70 * 1024, 'x') << extra;
    }

    // The closed listing is fed as one piece and must be accepted. The trailing text then follows
    // in 3-byte pieces, so comment markers and tags are split across pieces. An empty error is
    // contained in any errorString, so success rows pass the last check.
    void testAfterTheEndOfAStreamedBody()
    {
        QFETCH(QByteArray, after);
        QFETCH(QString, error);

        LsColXMLParser parser;
        QHash<QString, ExtraFolderInfo> infos;
        parser.begin(&infos, QStringLiteral("/dav/files/u/A"));
        QVERIFY(parser.addData(streamedForm(multistatus(response("/dav/files/u/A/", propstat(collection))))));
        for (qsizetype at = 0; at < after.size(); at += 3) {
            parser.addData(after.mid(at, 3));
        }
        QCOMPARE(parser.finish(), error.isEmpty());
        QVERIFY2(parser.errorString().contains(error), qPrintable(parser.errorString()));
    }

    // One part of a body (here a comment, which the streaming reader reads again from its
    // start with every piece) cannot grow without end.
    void testOnePartOfAStreamedBodyIsLimited()
    {
        LsColXMLParser parser;
        // No folder-info hash is passed; this test only needs the size limit.
        parser.begin(nullptr, QStringLiteral("/dav/files/u/A"));
        // Replacing the closing root tag with an open comment leaves a comment that never ends, so
        // every later piece grows it.
        QVERIFY(parser.addData(streamedForm(multistatus(response("/dav/files/u/A/", propstat(collection))).replace(
            "</d:multistatus>", "<!--"))));
        // 1 MiB pieces are fed until addData() refuses one. The loop bound of 100 keeps the test
        // from running forever if the limit never applies.
        const QByteArray piece(1024 * 1024, 'c');
        int pieces = 0;
        while (parser.addData(piece)) {
            QVERIFY(++pieces < 100);
        }
        // Sixteen 1 MiB pieces must be accepted before the refusal, which matches the 16 MiB in
        // the message below.
        QVERIFY(pieces >= 16);
        QVERIFY(!parser.finish());
        // The exact text that finish() leaves after the limit is hit.
        QCOMPARE(parser.errorString(), QStringLiteral("The server’s listing could not be read: one part of it runs over more than 16 MiB."));
    }

    // A parse given up (the listing's request ended meanwhile) signals nothing more, not even
    // from the piece that is being read.
    void testAbandonedParseSignalsNothingMore()
    {
        // 100 entries in one piece, so abandoning happens with most of that piece still unread.
        QByteArray responses;
        for (int i = 0; i < 100; ++i) {
            responses += response("/dav/files/u/A/f" + QByteArray::number(i), propstat(file));
        }
        LsColXMLParser parser;
        int iterated = 0;
        bool finished = false;
        // abandon() is called from inside the slot of the third entry, that is, while the parser
        // is still emitting.
        QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, &parser, [&] {
            if (++iterated == 3) {
                parser.abandon();
            }
        });
        QObject::connect(&parser, &LsColXMLParser::finishedWithoutError, &parser, [&finished] { finished = true; });
        parser.begin(nullptr, QStringLiteral("/dav/files/u/A"));
        // addData() returns false for the abandoned piece, although 97 more entries are in it.
        QVERIFY(!parser.addData(streamedForm(multistatus(responses))));
        QVERIFY(!parser.finish());
        QCOMPARE(iterated, 3);
        QVERIFY(!finished);
        // hasSignalledEntries still reports true, since three entries went out before the abandon.
        QVERIFY(parser.hasSignalledEntries());
    }

    // Names from the server become local paths. An entry whose href is not the listed folder
    // or one plain child name of it is left out with a warning; the rest of the listing
    // stands.
    void testUnusableEntriesAreLeftOut_data()
    {
        // hostile is one whole response element. accepted is a null QString when the entry must be
        // dropped, or else the name it must be iterated under.
        QTest::addColumn<QByteArray>("hostile");
        QTest::addColumn<QString>("accepted"); // the iterated name when the entry is fine

        // Builds a plain file entry with the given href.
        const auto entry = [](const QByteArray &href) { return response(href, propstat(file)); };
        // All rows up to the two-hrefs one must be dropped: hrefs that are missing, empty or
        // blank, empty or dot names, names that decode to NUL or a slash, names deeper than one
        // level, bytes that are not valid UTF-8, and references to another origin or carrying a
        // query.
        QTest::newRow("no href") << QByteArray("<d:response>" + propstat(file) + "</d:response>") << QString();
        QTest::newRow("empty href") << entry("") << QString();
        QTest::newRow("blank href") << entry("  \n ") << QString();
        QTest::newRow("empty name") << entry("/dav/files/u/A//") << QString();
        QTest::newRow("NUL") << entry("/dav/files/u/A/a%00b") << QString();
        QTest::newRow("encoded slash") << entry("/dav/files/u/A/a%2Fb") << QString();
        QTest::newRow("encoded slash, lower case") << entry("/dav/files/u/A/a%2fb") << QString();
        QTest::newRow("dot") << entry("/dav/files/u/A/.") << QString();
        QTest::newRow("dot-dot") << entry("/dav/files/u/A/../") << QString();
        QTest::newRow("encoded dot-dot") << entry("/dav/files/u/A/%2E%2E") << QString();
        QTest::newRow("two levels below") << entry("/dav/files/u/A/x/y") << QString();
        // 0xFF can never occur in UTF-8, so the name cannot be decoded.
        QTest::newRow("not UTF-8") << entry("/dav/files/u/A/%FF.txt") << QString();
        // %C0%AF is an overlong two-byte form of '/'. It must not be read as a slash, and the
        // entry is dropped.
        QTest::newRow("overlong UTF-8 slash") << entry("/dav/files/u/A/a%C0%AFb") << QString();
        QTest::newRow("another host") << entry("http://evil.example/dav/files/u/A/x") << QString();
        QTest::newRow("another port") << entry("http://127.0.0.1:8081/dav/files/u/A/x") << QString();
        QTest::newRow("another scheme") << entry("https://127.0.0.1:8080/dav/files/u/A/x") << QString();
        // A network-path reference ("//host/...") takes its scheme from the base but names another
        // host, so it is another origin.
        QTest::newRow("network-path reference to another host") << entry("//evil.example/dav/files/u/A/x") << QString();
        QTest::newRow("absolute href with a query") << entry("http://127.0.0.1:8080/dav/files/u/A/x?y=1") << QString();
        // A response with two hrefs is dropped as a whole, rather than either href being picked.
        QTest::newRow("two hrefs")
            << QByteArray("<d:response><d:href>/dav/files/u/A/x</d:href><d:href>/dav/files/u/A/y</d:href>"
                          + propstat(file) + "</d:response>")
            << QString();

        // The rows from here on name the listed origin and one plain child, so they are kept. %20
        // is decoded in the name.
        QTest::newRow("absolute href of the same origin") << entry("http://127.0.0.1:8080/dav/files/u/A/x%20y")
                                                        << QStringLiteral("/dav/files/u/A/x y");
        // Scheme and host are compared without regard to case.
        QTest::newRow("same origin, scheme and host in capitals") << entry("HTTP://127.0.0.1:8080/dav/files/u/A/x")
                                                                 << QStringLiteral("/dav/files/u/A/x");
        // The trailing slash is dropped from the iterated name, as for any collection href.
        QTest::newRow("network-path reference to the same origin") << entry("//127.0.0.1:8080/dav/files/u/A/x/")
                                                                  << QStringLiteral("/dav/files/u/A/x");
        // Blanks around the href are trimmed before it is checked.
        QTest::newRow("blanks around the href") << entry("\n   /dav/files/u/A/x \n") << QStringLiteral("/dav/files/u/A/x");
        // Only "." and ".." are refused; "..." is an ordinary name.
        QTest::newRow("a name that is more than dots") << entry("/dav/files/u/A/...") << QStringLiteral("/dav/files/u/A/...");
        QTest::newRow("UTF-8 name") << entry("/dav/files/u/A/%C3%A4%E2%82%AC") << QString::fromUtf8("/dav/files/u/A/ä€");
        // The decoded U+FEFF at the start of the name is kept and not stripped.
        QTest::newRow("a leading byte-order mark stays") << entry("/dav/files/u/A/%EF%BB%BFx")
                                                        << QString::fromUtf8("/dav/files/u/A/\xEF\xBB\xBFx");
    }

    // The tested entry sits between the root entry and z. Whatever happens to it, the parse
    // succeeds and z is still listed. The "Ignoring" warning is logged exactly when the entry is
    // dropped.
    void testUnusableEntriesAreLeftOut()
    {
        QFETCH(QByteArray, hostile);
        QFETCH(QString, accepted);

        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob.lscol"));
        const auto body = multistatus(response("/dav/files/u/A/", propstat(collection)) + hostile
            + response("/dav/files/u/A/z", propstat(file)));
        const auto result = runParser(body, QStringLiteral("/dav/files/u/A"));
        QVERIFY(result.ok);
        QVERIFY(result.finishedWithoutError);
        QStringList expected { QStringLiteral("/dav/files/u/A[resourcetype=<collection></collection>]") };
        // isNull rather than isEmpty, because dropped rows use a null QString() as their marker.
        if (!accepted.isNull()) {
            expected << accepted + QStringLiteral("[resourcetype=]");
        }
        expected << QStringLiteral("/dav/files/u/A/z[resourcetype=]");
        QCOMPARE(result.iterated, expected);
        // The accepted entries are all files, so only the root is ever in the subfolder list.
        QCOMPARE(result.subfolders, QStringList { QStringLiteral("/dav/files/u/A/") });
        QCOMPARE(capture.contains(QStringLiteral("Ignoring")), accepted.isNull());
    }

    // With an empty base URL, an absolute href cannot match any origin. The entry is dropped, but
    // the parse still succeeds.
    void testAbsoluteHrefsNeedTheListedUrl()
    {
        const auto body = multistatus(response("http://127.0.0.1:8080/dav/files/u/A/x", propstat(file)));
        const auto result = runParser(body, QStringLiteral("/dav/files/u/A"), QUrl());
        QVERIFY(result.ok);
        QVERIFY(result.iterated.isEmpty());

        // The scheme's default port is the same origin as no port.
        const auto withPort = runParser(multistatus(response("https://h.example:443/dav/files/u/A/x", propstat(file))),
            QStringLiteral("/dav/files/u/A"), QUrl(QStringLiteral("https://H.example/dav/files/u/A")));
        // Port 443 is the https default, and host case does not matter, so this href has the same
        // origin as the base URL without a port.
        QCOMPARE(withPort.iterated, QStringList { QStringLiteral("/dav/files/u/A/x[resourcetype=]") });
    }

    // Maps are keyed by local name, so the namespace decides which element is the property;
    // only a 200 propstat has properties; only a DAV collection makes a folder.
    void testProperties_data()
    {
        // propstats replaces the response's propstat elements; an empty value selects the
        // propstat-before-href form. iterated is the describe() text inside the brackets, empty
        // for no properties. folder says whether the href must reach the subfolder list.
        QTest::addColumn<QByteArray>("propstats");
        QTest::addColumn<QString>("iterated");
        QTest::addColumn<bool>("folder");

        // Written into the element itself, so urn:x is declared only where it is used.
        const QByteArray x = " xmlns:x=\"urn:x\"";
        // Properties the code reads are taken only from their own namespace. The x:permissions
        // value never wins, whether it comes first or last.
        QTest::newRow("permissions of another namespace after the real one")
            << propstat("<tw:permissions>R</tw:permissions><x:permissions" + x + ">RGDNVW</x:permissions>")
            << "permissions=R" << false;
        QTest::newRow("permissions of another namespace before the real one")
            << propstat("<x:permissions" + x + ">RGDNVW</x:permissions><tw:permissions>R</tw:permissions>")
            << "permissions=R" << false;
        // Only the DAV getetag is kept; the vy one is ignored.
        QTest::newRow("a DAV getetag only") << propstat("<vy:getetag>\"v\"</vy:getetag><d:getetag>\"d\"</d:getetag>")
                                          << "getetag=\"d\"" << false;
        // d:size is not the folder-size property, so it leaves nothing in the map.
        QTest::newRow("size of the DAV namespace is no folder size") << propstat("<d:size>5</d:size>") << "" << false;
        // Names that are not read as properties are kept from any namespace, keyed by their local
        // name.
        QTest::newRow("names the system does not read keep any namespace") << propstat("<x:note" + x + ">n</x:note>")
                                                                         << "note=n" << false;
        // Only a d:collection that is a direct child of a DAV resourcetype makes a folder. The
        // next rows try another namespace, plain text and deeper nesting.
        QTest::newRow("collection of another namespace")
            << propstat("<d:resourcetype><x:collection" + x + "/></d:resourcetype>") << "resourcetype=" << false;
        QTest::newRow("the word collection as text") << propstat("<d:resourcetype>collection</d:resourcetype>")
                                                     << "resourcetype=" << false;
        QTest::newRow("a DAV collection nested deeper")
            << propstat("<d:resourcetype><x:y" + x + "><d:collection/></x:y></d:resourcetype>") << "resourcetype=" << false;
        // Other resource types beside it are not written into the value, and the entry is still a
        // folder.
        QTest::newRow("a DAV collection among other types")
            << propstat("<d:resourcetype><x:calendar" + x + "/><d:collection/></d:resourcetype>")
            << "resourcetype=<collection></collection>" << true;
        QTest::newRow("resourcetype of another namespace")
            << propstat("<x:resourcetype" + x + "><d:collection/></x:resourcetype>") << "" << false;
        QTest::newRow("collection in a 404 propstat") << propstat(collection, "HTTP/1.1 404 Not Found") << "" << false;
        // The status code must be exactly the three digits 200: neither 2000 nor 200x counts.
        QTest::newRow("collection in a 2000 propstat") << propstat(collection, "HTTP/1.1 2000 OK") << "" << false;
        QTest::newRow("collection in a 200x propstat") << propstat(collection, "HTTP/1.1 200x") << "" << false;
        // A propstat without a status line adds no properties.
        QTest::newRow("collection in a propstat without status")
            << QByteArray("<d:propstat><d:prop>" + collection + "</d:prop></d:propstat>") << "" << false;
        // The status line is trimmed, and HTTP/1.0 is accepted as well as 1.1.
        QTest::newRow("status line with blanks around and HTTP/1.0") << propstat(collection, "\n HTTP/1.0 200 OK \n")
                                                                     << "resourcetype=<collection></collection>" << true;
        // The reason phrase may be missing.
        QTest::newRow("status line without reason") << propstat(file, "HTTP/1.1 200") << "resourcetype=" << false;
        // Empty propstats selects the body with the propstat ahead of the href; its getetag must
        // still count.
        QTest::newRow("propstat before the href keeps its properties") << QByteArray() << "getetag=\"e\"" << false;
    }

    // The href ends with a slash, so the iterated name loses it while the subfolder check looks
    // for it.
    void testProperties()
    {
        QFETCH(QByteArray, propstats);
        QFETCH(QString, iterated);
        QFETCH(bool, folder);

        const QByteArray href = "<d:href>/dav/files/u/A/e/</d:href>";
        const QByteArray body = propstats.isEmpty()
            ? "<d:response>" + propstat("<d:getetag>\"e\"</d:getetag>") + href + "</d:response>"
            : "<d:response>" + href + propstats + "</d:response>";
        const auto result = runParser(multistatus(body), QStringLiteral("/dav/files/u/A"));
        QVERIFY(result.ok);
        QCOMPARE(result.iterated, QStringList { iterated.isEmpty() ? QStringLiteral("/dav/files/u/A/e")
                                                                  : QStringLiteral("/dav/files/u/A/e[%1]").arg(iterated) });
        QCOMPARE(result.subfolders.contains(QStringLiteral("/dav/files/u/A/e/")), folder);
    }

    void testFailedParseLogsOnlyTheStartOfTheBody()
    {
        // A listing of a huge folder that breaks near its end.
        QByteArray responses;
        // 5000 entries make the body larger than 500 KiB, which the check below confirms.
        for (int i = 0; i < 5000; ++i) {
            responses += response("/dav/files/u/A/f" + QByteArray::number(i), propstat(file));
        }
        // Replacing the closing root tag with a cut-off response puts the syntax error at the very
        // end of the body.
        const QByteArray body = multistatus(responses).replace("</d:multistatus>", "<d:response><d:hr");
        QVERIFY(body.size() > 500 * 1024);

        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob.lscol"));
        const auto result = runParser(body, QStringLiteral("/dav/files/u/A"));
        QVERIFY(!result.ok);
        // All 5000 complete entries are reported before the failure.
        QCOMPARE(result.iterated.size(), 5000);
        const auto lines = capture.matching(QStringLiteral("ERROR"));
        QCOMPARE(lines.size(), 1);
        // Exactly one ERROR line, under 16 KiB long, yet it still states the full body size so the
        // log shows how much was received.
        QVERIFY2(lines.first().message.size() < 16 * 1024, qPrintable(QString::number(lines.first().message.size())));
        QVERIFY(lines.first().message.contains(QString::number(body.size())));

        capture.clear();
        // A well-formed body without a multistatus root gets its own error line, and that line is
        // bounded in size as well.
        QVERIFY(!runParser("<x>" + QByteArray(200 * 1024, 'y') + "</x>", QStringLiteral("/dav/files/u/A")).ok);
        const auto noMultistatus = capture.matching(QStringLiteral("ERROR no WebDAV response?"));
        QCOMPARE(noMultistatus.size(), 1);
        QVERIFY(noMultistatus.first().message.size() < 16 * 1024);
    }

    void testFolderInfosAreKeyedByTheHrefWithItsSlash()
    {
        // 3000000000 is larger than a 32-bit int can hold, so the stored size must be 64-bit.
        const auto body = multistatus(
            response("/dav/files/u/A/", propstat(collection + "<tw:size>3000000000</tw:size><tw:fileid>17</tw:fileid>"))
            + response("/dav/files/u/A/sub%20dir/", propstat(collection + "<tw:size>x</tw:size><tw:fileid>18</tw:fileid>")));
        const auto result = runParser(body, QStringLiteral("/dav/files/u/A"));
        QVERIFY(result.ok);
        QCOMPARE(result.folderInfos.size(), 2);
        // The key is the href with its trailing slash, and with percent-encoding decoded for the
        // sub dir entry.
        QCOMPARE(result.folderInfos.value(QStringLiteral("/dav/files/u/A/")).size, int64_t(3000000000));
        QCOMPARE(result.folderInfos.value(QStringLiteral("/dav/files/u/A/")).fileId, QByteArray("17"));
        // A size that is not a number leaves the default.
        QCOMPARE(result.folderInfos.value(QStringLiteral("/dav/files/u/A/sub dir/")).size, int64_t(-1));
        QCOMPARE(result.folderInfos.value(QStringLiteral("/dav/files/u/A/sub dir/")).fileId, QByteArray("18"));
    }

    // size is the expected folder size, where -1 is the default when nothing usable was given.
    // fileId is the expected id, empty when none was taken.
    void testFolderInfosTakeOnlyUsableValues_data()
    {
        QTest::addColumn<QByteArray>("propstats");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("fileId");

        QTest::newRow("negative size") << propstat("<tw:size>-5</tw:size>") << qint64(-1) << QByteArray();
        // 2^64 does not fit in 64 bits, so the size stays at -1 rather than wrapping around.
        QTest::newRow("size beyond 64 bits") << propstat("<tw:size>18446744073709551616</tw:size>") << qint64(-1)
                                             << QByteArray();
        // The largest qint64 value is taken exactly.
        QTest::newRow("largest size") << propstat("<tw:size>9223372036854775807</tw:size>")
                                      << std::numeric_limits<qint64>::max() << QByteArray();
        QTest::newRow("values of a 404 propstat")
            << propstat("<tw:size>7</tw:size><tw:fileid>9</tw:fileid>", "HTTP/1.1 404 Not Found") << qint64(-1)
            << QByteArray();
        // Both values come from namespaces other than tw (x:size and d:fileid), so neither is
        // read.
        QTest::newRow("values of another namespace")
            << propstat("<x:size xmlns:x=\"urn:x\">7</x:size><d:fileid>9</d:fileid>") << qint64(-1) << QByteArray();
        // The 404 propstat's empty fileid does not set the id, while the size from the 200
        // propstat does.
        QTest::newRow("values of a 200 propstat beside a 404 one")
            << propstat("<tw:size>7</tw:size>") + propstat("<tw:fileid/>", "HTTP/1.1 404 Not Found") << qint64(7)
            << QByteArray();
    }

    // Each row lists only the root folder, so its info is found under "/dav/files/u/A/".
    void testFolderInfosTakeOnlyUsableValues()
    {
        QFETCH(QByteArray, propstats);
        QFETCH(qint64, size);
        QFETCH(QByteArray, fileId);

        const auto result = runParser(multistatus(response("/dav/files/u/A/", propstats)), QStringLiteral("/dav/files/u/A"));
        QVERIFY(result.ok);
        const auto info = result.folderInfos.value(QStringLiteral("/dav/files/u/A/"));
        QCOMPARE(qint64(info.size), size);
        QCOMPARE(info.fileId, fileId);
    }

    void testPropertyMapToRemoteInfo_data()
    {
        QTest::addColumn<PropertyMapRow>("row");

        // ConsultMountRoot checks is-mount-root before keeping M; TrustMountedFlag keeps M as
        // sent.
        const int consult = RemotePermissions::ConsultMountRoot;
        const int trust = RemotePermissions::TrustMountedFlag;
        const QString dirType = QStringLiteral("<collection></collection>");

        QTest::newRow("collection") << PropertyMapRow{.map = {{"resourcetype", dirType}}, .algorithm = trust,
            .fieldName = "isDirectory", .expected = QVariant(true)};
        // Worked value: "Tue, 05 Mar 2024 10:20:30 GMT" gives 1709634030 seconds since the epoch.
        QTest::newRow("GMT date") << PropertyMapRow{.map = {{"getlastmodified", "Tue, 05 Mar 2024 10:20:30 GMT"}},
            .algorithm = trust, .fieldName = "modtime", .expected = QVariant::fromValue<qint64>(1709634030)};
        QTest::newRow("bad date") << PropertyMapRow{.map = {{"getlastmodified", "yesterday"}}, .algorithm = trust,
            .fieldName = "modtime", .expected = QVariant::fromValue<qint64>(0)};
        QTest::newRow("length") << PropertyMapRow{.map = {{"getcontentlength", "123"}}, .algorithm = trust,
            .fieldName = "size", .expected = QVariant::fromValue<qint64>(123)};
        // Negative and non-numeric lengths both give 0.
        QTest::newRow("negative length") << PropertyMapRow{.map = {{"getcontentlength", "-5"}}, .algorithm = trust,
            .fieldName = "size", .expected = QVariant::fromValue<qint64>(0)};
        QTest::newRow("length not a number") << PropertyMapRow{.map = {{"getcontentlength", "abc"}}, .algorithm = trust,
            .fieldName = "size", .expected = QVariant::fromValue<qint64>(0)};
        // Both the quotes and the -gzip suffix are stripped: "\"abc-gzip\"" becomes abc.
        QTest::newRow("gzip etag") << PropertyMapRow{.map = {{"getetag", "\"abc-gzip\""}}, .algorithm = trust,
            .fieldName = "etag", .expected = QVariant(QByteArray("abc"))};
        // When both id and fileid are present, fileId is taken from id.
        QTest::newRow("file id") << PropertyMapRow{.map = {{"id", "00000042ocid"}, {"fileid", "42"}},
            .algorithm = trust, .fieldName = "fileId", .expected = QVariant(QByteArray("00000042ocid"))};
        // From the three checksums listed, the SHA1 one is chosen.
        QTest::newRow("best checksum") << PropertyMapRow{.map = {{"checksums", "MD5:bb SHA1:aa ADLER32:cc"}},
            .algorithm = trust, .fieldName = "checksumHeader", .expected = QVariant(QByteArray("SHA1:aa"))};
        QTest::newRow("direct download") << PropertyMapRow{.map = {{"downloadURL", "https://cdn/x?a=1"}},
            .algorithm = trust, .fieldName = "directDownloadUrl",
            .expected = QVariant(QStringLiteral("https://cdn/x?a=1"))};
        QTest::newRow("direct download cookies") << PropertyMapRow{.map = {{"dDC", "k=v"}}, .algorithm = trust,
            .fieldName = "directDownloadCookies", .expected = QVariant(QStringLiteral("k=v"))};
        QTest::newRow("folder size of a directory") << PropertyMapRow{
            .map = {{"resourcetype", dirType}, {"size", "3000000000"}}, .algorithm = trust, .fieldName = "folderSize",
            .expected = QVariant::fromValue<qint64>(3000000000)};
        // An empty resourcetype marks a file, so its size is not a folder size and folderSize
        // stays 0.
        QTest::newRow("no folder size for a file") << PropertyMapRow{
            .map = {{"resourcetype", ""}, {"size", "3000000000"}}, .algorithm = trust, .fieldName = "folderSize",
            .expected = QVariant::fromValue<qint64>(0)};
        // "1.5e3" is read as 1500, and a negative available value is kept as it is.
        QTest::newRow("quota in exponent notation and negative") << PropertyMapRow{
            .map = {{"resourcetype", dirType}, {"quota-used-bytes", "1.5e3"}, {"quota-available-bytes", "-3"}},
            .algorithm = trust, .fieldName = "quota", .expected = QVariant(QStringLiteral("1500/-3"))};
        // When the available value is missing, both quota values stay -1.
        QTest::newRow("quota needs both values") << PropertyMapRow{
            .map = {{"resourcetype", dirType}, {"quota-used-bytes", "100"}}, .algorithm = trust, .fieldName = "quota",
            .expected = QVariant(QStringLiteral("-1/-1"))};
        // An unparsable used value gives -1 for that value alone; the available value is still
        // taken.
        QTest::newRow("quota not a number") << PropertyMapRow{
            .map = {{"resourcetype", dirType}, {"quota-used-bytes", "abc"}, {"quota-available-bytes", "7"}},
            .algorithm = trust, .fieldName = "quota", .expected = QVariant(QStringLiteral("-1/7"))};
        // Without a collection resourcetype, no quota is taken.
        QTest::newRow("no quota for files") << PropertyMapRow{
            .map = {{"quota-used-bytes", "1"}, {"quota-available-bytes", "7"}}, .algorithm = trust,
            .fieldName = "quota", .expected = QVariant(QStringLiteral("-1/-1"))};
        // Non-empty share types add S to the permissions: "GWD" becomes "GWDS".
        QTest::newRow("share types add S") << PropertyMapRow{
            .map = {{"permissions", "GWD"}, {"share-types", "<share-type>0</share-type>"}}, .algorithm = trust,
            .fieldName = "remotePerm", .expected = QVariant(QStringLiteral("GWDS"))};
        QTest::newRow("share types set sharedByMe") << PropertyMapRow{
            .map = {{"permissions", "GWD"}, {"share-types", "<share-type>0</share-type>"}}, .algorithm = trust,
            .fieldName = "sharedByMe", .expected = QVariant(true)};
        QTest::newRow("empty share types change nothing") << PropertyMapRow{
            .map = {{"permissions", "GWD"}, {"share-types", ""}}, .algorithm = trust, .fieldName = "sharedByMe",
            .expected = QVariant(false)};
        // With no permissions property, the permissions stay null even though share types are
        // present.
        QTest::newRow("share types without permissions") << PropertyMapRow{
            .map = {{"share-types", "<share-type>0</share-type>"}}, .algorithm = trust, .fieldName = "remotePerm",
            .expected = QVariant(QStringLiteral("null"))};
        // The share attribute that sets download to false removes the G: "GW" becomes "W".
        QTest::newRow("share attributes forbid download") << PropertyMapRow{
            .map = {{"permissions", "GW"},
                {"share-attributes", "[{\"scope\":\"permissions\",\"key\":\"download\",\"value\":false}]"}},
            .algorithm = trust, .fieldName = "remotePerm", .expected = QVariant(QStringLiteral("W"))};
        // Under ConsultMountRoot, M without is-mount-root becomes m: "GM" becomes "Gm".
        QTest::newRow("mounted without mount root becomes inside mount") << PropertyMapRow{
            .map = {{"permissions", "GM"}}, .algorithm = consult, .fieldName = "remotePerm",
            .expected = QVariant(QStringLiteral("Gm"))};
        QTest::newRow("mount root keeps mounted") << PropertyMapRow{
            .map = {{"permissions", "GM"}, {"is-mount-root", "true"}}, .algorithm = consult, .fieldName = "remotePerm",
            .expected = QVariant(QStringLiteral("GM"))};
        QTest::newRow("trusted mounted flag") << PropertyMapRow{.map = {{"permissions", "GM"}}, .algorithm = trust,
            .fieldName = "remotePerm", .expected = QVariant(QStringLiteral("GM"))};
        QTest::newRow("not encrypted") << PropertyMapRow{.map = {{"is-encrypted", "0"}}, .algorithm = trust,
            .fieldName = "e2eEncrypted", .expected = QVariant(false)};
        QTest::newRow("encrypted") << PropertyMapRow{.map = {{"is-encrypted", "1"}}, .algorithm = trust,
            .fieldName = "e2eEncrypted", .expected = QVariant(true)};
        QTest::newRow("locked") << PropertyMapRow{.map = {{"lock", "1"}}, .algorithm = trust, .fieldName = "locked",
            .expected = QVariant(1)};
        QTest::newRow("unlocked") << PropertyMapRow{.map = {{"lock", "0"}}, .algorithm = trust, .fieldName = "locked",
            .expected = QVariant(0)};
        QTest::newRow("token lock") << PropertyMapRow{.map = {{"lock-owner-type", "2"}}, .algorithm = trust,
            .fieldName = "lockOwnerType", .expected = QVariant(2)};
        QTest::newRow("bad lock owner type") << PropertyMapRow{.map = {{"lock-owner-type", "x"}}, .algorithm = trust,
            .fieldName = "lockOwnerType", .expected = QVariant(0)};
        QTest::newRow("lock time") << PropertyMapRow{.map = {{"lock-time", "1700000000"}}, .algorithm = trust,
            .fieldName = "lockTime", .expected = QVariant::fromValue<qint64>(1700000000)};
        QTest::newRow("bad lock timeout") << PropertyMapRow{.map = {{"lock-timeout", "soon"}}, .algorithm = trust,
            .fieldName = "lockTimeout", .expected = QVariant::fromValue<qint64>(0)};
        QTest::newRow("lock owner texts") << PropertyMapRow{
            .map = {{"lock-owner", "bob"}, {"lock-owner-displayname", "Bob"}, {"lock-owner-editor", "office"},
                {"lock-token", "tok"}},
            .algorithm = trust, .fieldName = "lockOwner", .expected = QVariant(QStringLiteral("bob|Bob|office|tok"))};
        // The weak prefix and the quotes are both stripped: W/"abc" becomes abc.
        QTest::newRow("weak etag") << PropertyMapRow{.map = {{"getetag", "W/\"abc\""}}, .algorithm = trust,
            .fieldName = "etag", .expected = QVariant(QByteArray("abc"))};
        // 2^63 does not fit in a qint64, so the length becomes 0.
        QTest::newRow("length beyond 64 bits") << PropertyMapRow{.map = {{"getcontentlength", "9223372036854775808"}},
            .algorithm = trust, .fieldName = "size", .expected = QVariant::fromValue<qint64>(0)};
        QTest::newRow("negative folder size") << PropertyMapRow{.map = {{"resourcetype", dirType}, {"size", "-7"}},
            .algorithm = trust, .fieldName = "folderSize", .expected = QVariant::fromValue<qint64>(0)};
        QTest::newRow("folder size beyond 64 bits") << PropertyMapRow{
            .map = {{"resourcetype", dirType}, {"size", "99999999999999999999"}}, .algorithm = trust,
            .fieldName = "folderSize", .expected = QVariant::fromValue<qint64>(0)};
        // Both qint64 extremes are taken exactly, which a conversion through double could not do.
        QTest::newRow("largest quota is exact") << PropertyMapRow{
            .map = {{"resourcetype", dirType}, {"quota-used-bytes", "9223372036854775807"},
                {"quota-available-bytes", "-9223372036854775808"}},
            .algorithm = trust, .fieldName = "quota",
            .expected = QVariant(QStringLiteral("9223372036854775807/-9223372036854775808"))};
        // Values outside the qint64 range give -1 for each.
        QTest::newRow("quota beyond 64 bits") << PropertyMapRow{
            .map = {{"resourcetype", dirType}, {"quota-used-bytes", "1e30"}, {"quota-available-bytes", "-1e19"}},
            .algorithm = trust, .fieldName = "quota", .expected = QVariant(QStringLiteral("-1/-1"))};
        // 9.223372036854775808e18 is 2^63, one above the largest qint64, so it gives -1. 12.9 is
        // truncated to 12.
        QTest::newRow("quota of 2^63 written as a fraction") << PropertyMapRow{
            .map = {{"resourcetype", dirType}, {"quota-used-bytes", "9.223372036854775808e18"},
                {"quota-available-bytes", "12.9"}},
            .algorithm = trust, .fieldName = "quota", .expected = QVariant(QStringLiteral("-1/12"))};
        // nan and inf are not finite, so both give -1.
        QTest::newRow("quota not a finite number") << PropertyMapRow{
            .map = {{"resourcetype", dirType}, {"quota-used-bytes", "nan"}, {"quota-available-bytes", "inf"}},
            .algorithm = trust, .fieldName = "quota", .expected = QVariant(QStringLiteral("-1/-1"))};
        // -inf gives -1, while a plain 0 is taken as 0.
        QTest::newRow("quota of minus infinity") << PropertyMapRow{
            .map = {{"resourcetype", dirType}, {"quota-used-bytes", "-inf"}, {"quota-available-bytes", "0"}},
            .algorithm = trust, .fieldName = "quota", .expected = QVariant(QStringLiteral("-1/0"))};
        // Owner types outside the known values, like 7 or -1, fall back to 0.
        QTest::newRow("unknown lock owner type") << PropertyMapRow{.map = {{"lock-owner-type", "7"}},
            .algorithm = trust, .fieldName = "lockOwnerType", .expected = QVariant(0)};
        QTest::newRow("negative lock owner type") << PropertyMapRow{.map = {{"lock-owner-type", "-1"}},
            .algorithm = trust, .fieldName = "lockOwnerType", .expected = QVariant(0)};
        QTest::newRow("app lock") << PropertyMapRow{.map = {{"lock-owner-type", "1"}}, .algorithm = trust,
            .fieldName = "lockOwnerType", .expected = QVariant(1)};
        // Lock times and timeouts that overflow, or are negative, become 0.
        QTest::newRow("lock time beyond 63 bits") << PropertyMapRow{.map = {{"lock-time", "18446744073709551615"}},
            .algorithm = trust, .fieldName = "lockTime", .expected = QVariant::fromValue<qint64>(0)};
        QTest::newRow("negative lock time") << PropertyMapRow{.map = {{"lock-time", "-5"}}, .algorithm = trust,
            .fieldName = "lockTime", .expected = QVariant::fromValue<qint64>(0)};
        QTest::newRow("lock timeout beyond 63 bits") << PropertyMapRow{.map = {{"lock-timeout", "9223372036854775808"}},
            .algorithm = trust, .fieldName = "lockTimeout", .expected = QVariant::fromValue<qint64>(0)};
        QTest::newRow("live photo") << PropertyMapRow{.map = {{"metadata-files-live-photo", "IMG_1.MOV"}},
            .algorithm = trust, .fieldName = "livePhoto", .expected = QVariant(QStringLiteral("1|IMG_1.MOV"))};
    }

    // Each row fills a fresh RemoteInfo from its map and compares just the field it names.
    void testPropertyMapToRemoteInfo()
    {
        QFETCH(PropertyMapRow, row);
        const auto &map = row.map;
        const auto &algorithm = row.algorithm;
        const auto &fieldName = row.fieldName;
        const auto &expected = row.expected;

        RemoteInfo info;
        LsColJob::propertyMapToRemoteInfo(map, static_cast<RemotePermissions::MountedPermissionAlgorithm>(algorithm), info);
        QCOMPARE(field(info, fieldName), expected);
    }

    // Listings read the usual date form by a shortcut; it must agree with the general reader.
    void testDatesReadLikeTheHttpDateReader_data()
    {
        // The rows cover valid values and values near the epoch. They also cover impossible days
        // and times, a single-digit day, a lowercase month, zone forms other than GMT, a leading
        // blank, a non-digit, and the empty string.
        QTest::addColumn<QString>("date");
        for (const char *date : { "Tue, 05 Mar 2024 10:20:30 GMT", "Thu, 29 Feb 2024 23:59:59 GMT",
                 "Thu, 01 Jan 1970 00:00:00 GMT", "Thu, 01 Jan 1970 00:00:01 GMT", "Wed, 31 Dec 1969 23:59:59 GMT",
                 "Fri, 31 Dec 9999 23:59:59 GMT", "Wed, 01 Mar 2000 12:00:00 GMT", "Mon, 05 Mar 2024 10:20:30 GMT",
                 "Fri, 29 Feb 2023 10:20:30 GMT", "Tue, 05 Mar 2024 24:00:00 GMT", "Tue, 05 Mar 2024 10:60:00 GMT",
                 "Tue, 05 Mar 2024 10:20:60 GMT", "Tue, 5 Mar 2024 10:20:30 GMT", "Tue, 05 mar 2024 10:20:30 GMT",
                 "Tue, 05 Mar 2024 10:20:30 +0100", "Tue, 05 Mar 2024 10:20:30 UTC", " Tue, 05 Mar 2024 10:20:30 GMT",
                 "Tue, 05 Mar 2024 10:2a:30 GMT", "" }) {
            // Each row is named by its own input string, the empty one included.
            QTest::newRow(date) << QString::fromLatin1(date);
        }
    }

    void testDatesReadLikeTheHttpDateReader()
    {
        QFETCH(QString, date);
        const auto reference = Utility::parseHttpDate(date);
        // Equal to the reference reader's value, except that invalid results and results not after
        // the epoch start are expected as 0.
        const qint64 expected = reference.isValid() && reference.toSecsSinceEpoch() > 0 ? reference.toSecsSinceEpoch() : 0;
        RemoteInfo info;
        // Preset to -7, so a rejected date must write 0 rather than leave the old value in place.
        info.modtime = -7;
        // The permission algorithm does not matter here; only getlastmodified is in the map.
        LsColJob::propertyMapToRemoteInfo({ { QStringLiteral("getlastmodified"), date } },
            RemotePermissions::IgnoreMountRoot, info);
        QCOMPARE(qint64(info.modtime), expected);
    }

    // Properties missing from the map leave the caller's preset values alone: size stays -1 and
    // etag stays "keep".
    void testAbsentPropertiesKeepPresetValues()
    {
        RemoteInfo info;
        info.size = -1;
        info.etag = "keep";
        LsColJob::propertyMapToRemoteInfo({ { QStringLiteral("resourcetype"), QString() } },
            RemotePermissions::TrustMountedFlag, info);
        QCOMPARE(info.size, int64_t(-1));
        QCOMPARE(info.etag, QByteArray("keep"));
    }

    // The list grows with the server version, with the locking capability and for the root folder,
    // and the entry after share-attributes changes with it.
    void testDefaultProperties_data()
    {
        QTest::addColumn<DefaultPropertiesRow>("row");

        // Entries are written "namespace:name", so these prefixes form the expected entries.
        const QByteArray tw = DavNamespaces::tw() + ':';
        const QByteArray vy = DavNamespaces::vy() + ':';
        // With 17 entries and share-attributes at 15, is-mount-root directly follows it and is the
        // last entry.
        QTest::newRow("old server, child") << DefaultPropertiesRow{.type = int(LsColJob::ChildFolder),
            .serverVersion = "9.0.0", .locking = "", .count = 17, .afterShareAttributes = vy + "is-mount-root"};
        // A root folder adds data-fingerprint right after share-attributes, giving 18.
        QTest::newRow("old server, root") << DefaultPropertiesRow{.type = int(LsColJob::RootFolder),
            .serverVersion = "9.0.0", .locking = "", .count = 18, .afterShareAttributes = tw + "data-fingerprint"};
        // From this server version on, share-types follows share-attributes.
        QTest::newRow("share types") << DefaultPropertiesRow{.type = int(LsColJob::ChildFolder),
            .serverVersion = "10.0.0", .locking = "", .count = 18, .afterShareAttributes = tw + "share-types"};
        // Locking 1.0 adds the lock properties and brings the count to 27.
        QTest::newRow("everything") << DefaultPropertiesRow{.type = int(LsColJob::RootFolder),
            .serverVersion = "28.0.3", .locking = "1.0", .count = 27, .afterShareAttributes = tw + "data-fingerprint"};
        // Locking 0.9 adds no lock properties, so the count stays at 18.
        QTest::newRow("old locking") << DefaultPropertiesRow{.type = int(LsColJob::ChildFolder),
            .serverVersion = "28.0.3", .locking = "0.9", .count = 18, .afterShareAttributes = tw + "share-types"};
    }

    void testDefaultProperties()
    {
        QFETCH(DefaultPropertiesRow, row);
        const auto &type = row.type;
        const auto &serverVersion = row.serverVersion;
        const auto &locking = row.locking;
        const auto &count = row.count;
        const auto &afterShareAttributes = row.afterShareAttributes;

        // A fresh account whose files capability holds only the locking value of the row;
        // old-server rows use an empty value.
        auto account = Account::create();
        account->setServerVersion(serverVersion);
        QVariantMap files;
        files.insert(QStringLiteral("locking"), locking);
        account->setCapabilities({ { QStringLiteral("files"), files } });

        const auto props = LsColJob::defaultProperties(static_cast<LsColJob::FolderType>(type), account);
        QCOMPARE(props.size(), count);
        QCOMPARE(props.first(), QByteArray("resourcetype"));
        // In every row the list starts with resourcetype and ends with vy:is-mount-root.
        QCOMPARE(props.last(), DavNamespaces::vy() + ":is-mount-root");
        const auto shareAttributes = props.indexOf(DavNamespaces::vy() + ":share-attributes");
        // share-attributes sits at index 15 in every row, so only the entries after it move.
        QCOMPARE(shareAttributes, 15);
        QCOMPARE(props.at(shareAttributes + 1), afterShareAttributes);
        // Only with locking added is there room for the lock block, which runs from vy:lock at 18
        // to vy:lock-token at 25.
        if (count == 27) {
            QCOMPARE(props.at(18), DavNamespaces::vy() + ":lock");
            QCOMPARE(props.at(25), DavNamespaces::vy() + ":lock-token");
        }
    }
};

// Runs the tests without a GUI application. The moc include supplies the meta-object code for the
// Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(TestLsColParser)
#include "test_lscolparser.moc"
