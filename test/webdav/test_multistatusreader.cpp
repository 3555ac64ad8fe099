/*
 * Tests the reader that turns a multistatus body into Response values handed one by one to a
 * callback. Each row builds a body from response fragments and reads it twice: once whole with
 * read(), and once padded with 5 MiB of blanks and fed through begin(), addData() and finish() in
 * 4093-byte pieces. Both passes must give the same result. describe() flattens every handed
 * Response into one line of text, so a single QStringList comparison covers hrefs, statuses,
 * propstats, properties and elements. The callback returns false once the count of handed
 * responses reaches refuseAt.
 */
#include "webdav/davnamespaces.h"
#include "webdav/multistatusreader.h"

#include <QTest>

using namespace TWC;

namespace {

using Values = MultistatusReader::Values;
using Failure = MultistatusReader::Failure;

// One table row. The defaults describe a well-formed multistatus read with Markup values that is
// never refused, ends without failure and hands nothing unless expected says so.
struct ReaderRow
{
    QByteArray responses {};
    // Decides how property content becomes a string. Markup keeps nested elements as bare tags, as
    // in resourcetype=<collection></collection>. Text joins the text of nested elements and also
    // lists each of them in propstat.elements.
    Values values = Values::Markup;
    // The handler refuses the body at the end of this response (from 1); 0: never.
    int refuseAt = 0;
    // Expected reader.failure(). None also means read() or finish() returns true, and Xml is the
    // only kind that leaves xmlError() non-empty.
    Failure failure = Failure::None;
    // When false, the responses sit under another root, and seenMultistatus() must then report
    // false.
    bool multistatus = true;
    bool cutOff = false; // the body ends before the multistatus does
    // Per response: "href,href [status] +|-status{key=value;...}" per propstat ("+" when it
    // holds properties), then " <property/element(attribute=value)=text>" per element.
    QStringList expected {};
};

// Declares the prefixes d, tw, vy and x at the root, so the fragments below can use them without
// their own declarations. The responses are inserted verbatim, so fragments may also be
// deliberately broken.
QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"" + DavNamespaces::tw()
        + "\" xmlns:vy=\"" + DavNamespaces::vy() + "\" xmlns:x=\"urn:x\">\n" + responses + "</d:multistatus>\n";
}

// The default status is exactly "HTTP/1.1 200 OK", which describe() renders with a leading "+".
QByteArray propstat(const QByteArray &props, const QByteArray &status = "HTTP/1.1 200 OK")
{
    return "<d:propstat><d:prop>" + props + "</d:prop><d:status>" + status + "</d:status></d:propstat>";
}

// The trailing newline is whitespace between responses and must not show up in any value.
QByteArray response(const QByteArray &href, const QByteArray &content)
{
    return "<d:response><d:href>" + href + "</d:href>" + content + "</d:response>\n";
}

// Blanks that many in front of the root element make the reader stream the body.
QByteArray streamedForm(const QByteArray &body)
{
    // The padding goes after the XML declaration, because the declaration must open the document.
    // indexOf("?>") + 2 is the first byte after it. A body without a declaration is padded from
    // offset 0.
    const auto declarationEnd = body.startsWith("<?xml") ? body.indexOf("?>") + 2 : 0;
    return body.left(declarationEnd) + QByteArray(5 * 1024 * 1024, ' ') + body.mid(declarationEnd);
}

// The format is: hrefs joined by commas, then " [status]" only when the response has its own
// status, then per propstat "+" or "-", its status, and {key=value;...} in the map's key order.
// After that come the propstat's elements.
QString describe(const MultistatusReader::Response &response)
{
    QString text = response.hrefs.join(QLatin1Char(','));
    if (!response.status.isEmpty()) {
        text += QStringLiteral(" [%1]").arg(response.status);
    }
    for (const auto &propstat : response.propstats) {
        QStringList properties;
        for (auto it = propstat.properties.cbegin(); it != propstat.properties.cend(); ++it) {
            properties << it.key() + QLatin1Char('=') + it.value();
        }
        // "+" stands for propstat.ok, which the rows show is set only by a status whose code is
        // exactly 200. An empty status is rendered as nothing after the sign.
        text += QStringLiteral(" %1%2{%3}").arg(propstat.ok ? QStringLiteral("+") : QStringLiteral("-"), propstat.status,
            properties.join(QLatin1Char(';')));
        for (const auto &element : propstat.elements) {
            QStringList attributes;
            for (auto it = element.attributes.cbegin(); it != element.attributes.cend(); ++it) {
                attributes << it.key() + QLatin1Char('=') + it.value();
            }
            // Renders an element as <property/name(attr=value,...)=text>. Attributes appear in the
            // map's key order without prefixes, e.g. (can=true,id=4).
            text += QStringLiteral(" <%1/%2(%3)=%4>").arg(element.property, element.name, attributes.join(QLatin1Char(',')),
                element.text);
        }
    }
    return text;
}

} // namespace

// Needed so ReaderRow can be stored in a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(ReaderRow)

class TestMultistatusReader : public QObject
{
    Q_OBJECT

private slots:
    void testRead_data()
    {
        QTest::addColumn<ReaderRow>("row");

        // Responses come out in the order they appear in the body, each with its own propstat.
        QTest::newRow("several responses in document order") << ReaderRow{
            .responses = response("/a/", propstat("<d:getetag>\"1\"</d:getetag>"))
                + response("/a/b", propstat("<d:getcontentlength>5</d:getcontentlength>")),
            .expected = { "/a/ +HTTP/1.1 200 OK{getetag=\"1\"}", "/a/b +HTTP/1.1 200 OK{getcontentlength=5}" },
        };
        // A 404 propstat stays a separate "-" entry. Its empty properties still appear with empty
        // values, so a caller can tell them apart from the 200 ones.
        QTest::newRow("a 404 propstat keeps its properties apart") << ReaderRow{
            .responses = response("/f", propstat("<d:getetag>\"e\"</d:getetag>")
                    + propstat("<tw:size/><tw:fileid/>", "HTTP/1.1 404 Not Found")),
            .expected = { "/f +HTTP/1.1 200 OK{getetag=\"e\"} -HTTP/1.1 404 Not Found{fileid=;size=}" },
        };
        // A status code of "2000" is not 200, while " HTTP/1.0 200 " with blanks and an older
        // version is. A propstat without a status element gives "-" and an empty status.
        QTest::newRow("only a status of exactly 200 holds properties") << ReaderRow{
            .responses = response("/f", propstat("<d:getetag/>", "HTTP/1.1 2000 OK") + propstat("<tw:size/>", " HTTP/1.0 200 "))
                + response("/g", "<d:propstat><d:prop><d:getetag/></d:prop></d:propstat>"),
            .expected = { "/f -HTTP/1.1 2000 OK{getetag=} + HTTP/1.0 200 {size=}", "/g -{getetag=}" },
        };
        // A response can carry its own status instead of propstats. The second response lists two
        // hrefs and shows them joined by a comma.
        QTest::newRow("a response's own status that is not 200") << ReaderRow{
            .responses = response("/gone", "<d:status>HTTP/1.1 403 Forbidden</d:status>")
                + "<d:response><d:href>/x</d:href><d:href>/y</d:href><d:status>HTTP/1.1 424 Failed</d:status></d:response>",
            .expected = { "/gone [HTTP/1.1 403 Forbidden]", "/x,/y [HTTP/1.1 424 Failed]" },
        };
        // Only some namespace and name pairs are kept. The tw size (7) wins, while the DAV size
        // (8), the vy getetag and the x permissions are dropped. The x note and vy is-encrypted
        // stay.
        QTest::newRow("namespaced and unknown properties") << ReaderRow{
            .responses = response("/f", propstat("<tw:size>7</tw:size><d:size>8</d:size><vy:getetag>\"v\"</vy:getetag>"
                                                 "<x:note>n</x:note><x:permissions>RGDNVW</x:permissions>"
                                                 "<vy:is-encrypted>1</vy:is-encrypted>")),
            .expected = { "/f +HTTP/1.1 200 OK{is-encrypted=1;note=n;size=7}" },
        };
        // A collection element in the x namespace does not count as the DAV collection and leaves
        // resourcetype empty. The markup drops attributes: a="b" is absent from share-type.
        QTest::newRow("markup keeps nested names and a DAV collection") << ReaderRow{
            .responses = response("/d/", propstat("<d:resourcetype><d:collection/></d:resourcetype>"
                                                  "<tw:share-types><tw:share-type a=\"b\">0</tw:share-type></tw:share-types>"))
                + response("/e", propstat("<d:resourcetype><x:collection/></d:resourcetype>")),
            .expected = { "/d/ +HTTP/1.1 200 OK{resourcetype=<collection></collection>;share-types=<share-type>0</share-type>}",
                "/e +HTTP/1.1 200 OK{resourcetype=}" },
        };
        // In Text mode, whitespace-only text becomes empty (note=). Nested texts are concatenated
        // without their indentation (red + a & b), and &amp; is decoded. Each nested element is
        // listed with its attributes stripped of prefixes.
        QTest::newRow("text keeps nested elements with their attributes") << ReaderRow{
            .responses = response("/t", propstat("<d:resourcetype><d:collection/></d:resourcetype>"
                                                 "<tw:tags>\n  <tw:tag>red</tw:tag>\n  <tw:tag>a &amp; b</tw:tag>\n</tw:tags>"
                                                 "<tw:system-tags><tw:system-tag tw:id=\"4\" x:can=\"true\">sys</tw:system-tag>"
                                                 "</tw:system-tags><x:note> </x:note>")),
            .values = Values::Text,
            .expected = { "/t +HTTP/1.1 200 OK{note=;resourcetype=;system-tags=sys;tags=reda & b}"
                          " <resourcetype/collection()=> <tags/tag()=red> <tags/tag()=a & b> <system-tags/system-tag(can=true,id=4)=sys>" },
        };
        // The responses are read even without the expected root, and the read does not fail.
        QTest::newRow("without a multistatus root the responses still come") << ReaderRow{
            .responses = "<x:root xmlns:x=\"urn:x\" xmlns:d=\"DAV:\">" + response("/f", propstat("<d:getetag/>")) + "</x:root>",
            .multistatus = false,
            .expected = { "/f +HTTP/1.1 200 OK{getetag=}" },
        };
        // A response completed before the XML breaks is still handed, and the read then fails with
        // Xml.
        QTest::newRow("malformed XML after a complete response") << ReaderRow{
            .responses = response("/f", propstat("<d:getetag/>")) + "<d:response><d:href>/g</d:href><d:propstat></d:prop>",
            .failure = Failure::Xml,
            .expected = { "/f +HTTP/1.1 200 OK{getetag=}" },
        };
        // Character data is expected inside href, so a child element there is an XML error.
        // Because the response never completes, nothing is handed.
        QTest::newRow("an element inside an href") << ReaderRow{
            .responses = response("/f<x:y/>", propstat("<d:getetag/>")),
            .failure = Failure::Xml,
        };
        // The complete /e response is handed, while /f, whose closing tag never arrives, is not,
        // even though its propstat is whole.
        QTest::newRow("cut off inside a response") << ReaderRow{
            .responses = response("/e", "") + "<d:response><d:href>/f</d:href>" + propstat("<d:getetag>\"e\"</d:getetag>"),
            .failure = Failure::Xml,
            .cutOff = true,
            .expected = { "/e" },
        };
        // The callback returns false after /b. /c is never handed, and the failure is Refused
        // rather than Xml.
        QTest::newRow("the handler refuses the rest") << ReaderRow{
            .responses = response("/a", "") + response("/b", "") + response("/c", ""),
            .refuseAt = 2,
            .failure = Failure::Refused,
            .expected = { "/a", "/b" },
        };
    }

    void testRead()
    {
        QFETCH(ReaderRow, row);

        // Without the multistatus wrapper, only the declaration is prepended, so the row's own
        // root holds the responses.
        QByteArray body = row.multistatus ? multistatus(row.responses) : "<?xml version=\"1.0\"?>\n" + row.responses;
        if (row.cutOff) {
            // Chops exactly the closing root tag and its newline, so the body ends right after the
            // last fragment.
            body.chop(qstrlen("</d:multistatus>\n"));
        }
        // Whole, and streamed in pieces that end anywhere.
        for (const qsizetype pieceSize : { qsizetype(0), qsizetype(4093) }) {
            QStringList handed;
            // A new reader on each pass, so handed responses and failure state from the whole read
            // cannot carry into the streamed one.
            MultistatusReader reader(
                [&](const MultistatusReader::Response &response) {
                    handed << describe(response);
                    // With refuseAt 0 this is always true, since handed holds at least one entry
                    // after the append.
                    return handed.size() != row.refuseAt;
                },
                row.values);
            bool ok = false;
            if (pieceSize == 0) {
                ok = reader.read(body);
            } else {
                const QByteArray streamed = streamedForm(body);
                // begin() comes before any addData(), and finish() gives the overall result that
                // read() gives in one call.
                reader.begin();
                for (qsizetype at = 0; at < streamed.size(); at += pieceSize) {
                    reader.addData(streamed.mid(at, pieceSize));
                }
                ok = reader.finish();
            }
            // All five checks run for both passes, so streaming must not change which responses
            // are handed or how the read ends.
            QCOMPARE(handed, row.expected);
            QCOMPARE(reader.failure(), row.failure);
            QCOMPARE(ok, row.failure == Failure::None);
            QCOMPARE(reader.xmlError().isEmpty(), row.failure != Failure::Xml);
            QCOMPARE(reader.seenMultistatus(), row.multistatus);
        }
    }
};

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(TestMultistatusReader)
#include "test_multistatusreader.moc"
