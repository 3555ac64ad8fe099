// The fast reader must either read a document into exactly the tokens QXmlStreamReader
// reports, or refuse it as a whole so that QXmlStreamReader reads it.

#include "webdav/fastxmlreader.h"

#include <QTest>
#include <QXmlStreamReader>

using namespace TWC;

namespace {

// Start and end elements with their namespace, and the text between them (adjacent
// character tokens joined), as the listing parser sees them.
template<typename Reader>
QStringList tokens(Reader &reader)
{
    QStringList result;
    QString text;
    // Character tokens can come in runs that the two readers split differently; the flag holds a
    // run until another token ends it, so each run gives one "text" entry.
    bool inText = false;
    while (!reader.atEnd()) {
        const auto type = reader.readNext();
        // Character tokens skip the element checks below; their text waits for the next token of
        // another kind.
        if (type == QXmlStreamReader::Characters) {
            text += reader.text();
            inText = true;
            continue;
        }
        // Any other token, recorded or not, closes the pending run first, so text just before an
        // end tag is listed before that end tag.
        if (inText) {
            result << QStringLiteral("text ") + text;
            text.clear();
            inText = false;
        }
        if (type == QXmlStreamReader::StartElement) {
            // The namespace URI goes in braces instead of the prefix, so documents that differ
            // only in prefixes give equal lists, while a rebound prefix gives a different URI.
            result << QStringLiteral("start {%1}%2").arg(reader.namespaceUri(), reader.name());
        } else if (type == QXmlStreamReader::EndElement) {
            result << QStringLiteral("end {%1}%2").arg(reader.namespaceUri(), reader.name());
        }
    }
    return result;
}

// The reference list from QXmlStreamReader, with "d" predeclared as "DAV:", the same pair the
// tests give to load, so both readers resolve an undeclared "d" prefix alike.
QStringList qtTokens(const QByteArray &xml, bool *error)
{
    QXmlStreamReader reader(xml);
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));
    const auto result = tokens(reader);
    *error = reader.hasError();
    return result;
}

} // namespace

class TestFastXmlReader : public QObject
{
    Q_OBJECT

private slots:
    // Documents the fast reader must accept and read into the same tokens as QXmlStreamReader.
    void testReadsLikeQXmlStreamReader_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("listing") << QByteArray(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"urn:tw\">\n"
            " <d:response><d:href>/dav/A/b%20c.txt</d:href><d:propstat><d:prop><d:resourcetype/>"
            "<d:getetag>&quot;abc&quot;</d:getetag><tw:checksums><tw:checksum>SHA1:00</tw:checksum></tw:checksums>"
            "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n</d:multistatus>\n");
        // The predefined entities and decimal and hexadecimal character references, one of them
        // beyond the 16-bit range, which needs two UTF-16 units in the text.
        QTest::newRow("references") << QByteArray("<d:a>&amp;&lt;&gt;&apos;&quot; &#233;&#xe9;&#x1F600;&#65;</d:a>");
        QTest::newRow("non-ASCII text") << QByteArray("<d:a>\xc3\x9c" "bersicht \xe6\x97\xa5 \xf0\x9f\x98\x80</d:a>");
        QTest::newRow("default namespace and rebinding")
            << QByteArray("<multistatus xmlns=\"DAV:\"><x:a xmlns:x=\"urn:x\"><b xmlns=\"\">t</b><x:c/></x:a></multistatus>");
        QTest::newRow("undeclared d prefix") << QByteArray("<d:multistatus><d:response/></d:multistatus>");
        // The declaration in the document overrides the "d" binding given from outside.
        QTest::newRow("d rebound") << QByteArray("<d:multistatus xmlns:d=\"urn:other\"><d:x/></d:multistatus>");
        // A '>' inside a quoted attribute value must not end the tag; blanks around '=', before
        // '/>' and before '>' are allowed.
        QTest::newRow("blanks inside tags") << QByteArray("<d:a  x = 'y' \n b=\"z>\"><d:b\t/></d:a >");
        QTest::newRow("declaration in single quotes")
            << QByteArray("<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><d:a>x</d:a>");
        QTest::newRow("blanks around the root") << QByteArray("  \n<d:a>\t\n</d:a>\n \n");
        // '>' and "]]" are ordinary text; only "]]>" in text is refused, as a row below shows.
        QTest::newRow("greater-than and brackets in text") << QByteArray("<d:a>a > b ]] ]>c</d:a>");
    }

    void testReadsLikeQXmlStreamReader()
    {
        QFETCH(QByteArray, xml);
        FastXmlReader reader;
        // Load must succeed, and QXmlStreamReader must read the same bytes without error, before
        // the two token lists are compared.
        QVERIFY(reader.load(xml, u"d", u"DAV:"));
        bool qtError = true;
        const auto expected = qtTokens(xml, &qtError);
        QVERIFY(!qtError);
        QCOMPARE(tokens(reader), expected);
    }

    void testRefusesWhatItDoesNotRead_data()
    {
        QTest::addColumn<QByteArray>("xml");
        // Refusal means load returns false; an empty body and blanks only have no root element at
        // all.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blanks only") << QByteArray(" \n");
        // Comments, CDATA, processing instructions, a DOCTYPE and a byte-order mark are refused
        // even though they are well-formed XML.
        QTest::newRow("comment") << QByteArray("<d:a><!-- c --></d:a>");
        QTest::newRow("CDATA") << QByteArray("<d:a><![CDATA[x]]></d:a>");
        QTest::newRow("processing instruction") << QByteArray("<d:a><?pi x?></d:a>");
        QTest::newRow("DOCTYPE") << QByteArray("<!DOCTYPE a><d:a/>");
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf<d:a/>");
        // XML turns carriage returns into line feeds; the fast reader refuses them in text and in
        // tags.
        QTest::newRow("carriage return") << QByteArray("<d:a>x\r\ny</d:a>");
        QTest::newRow("carriage return in a tag") << QByteArray("<d:a\r\n/>");
        // Only the five predefined entities are accepted, and each reference needs its semicolon.
        QTest::newRow("unknown entity") << QByteArray("<d:a>&nbsp;</d:a>");
        QTest::newRow("entity without semicolon") << QByteArray("<d:a>&amp</d:a>");
        QTest::newRow("control character reference") << QByteArray("<d:a>&#1;</d:a>");
        QTest::newRow("surrogate reference") << QByteArray("<d:a>&#xD800;</d:a>");
        QTest::newRow("empty reference") << QByteArray("<d:a>&#x;</d:a>");
        QTest::newRow("control character") << QByteArray("<d:a>\x01</d:a>");
        // The length 12 is given so the NUL stays in the array: five bytes of start tag, the NUL,
        // six bytes of end tag.
        QTest::newRow("NUL") << QByteArray("<d:a>\0</d:a>", 12);
        QTest::newRow("end of CDATA in text") << QByteArray("<d:a>]]></d:a>");
        QTest::newRow("invalid UTF-8") << QByteArray("<d:a>\xff</d:a>");
        QTest::newRow("encoded surrogate") << QByteArray("<d:a>\xed\xa0\x80</d:a>");
        // Only UTF-8 and version 1.0 are accepted, and a declaration must start at the first byte.
        QTest::newRow("other encoding") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><d:a/>");
        QTest::newRow("other version") << QByteArray("<?xml version=\"1.1\"?><d:a/>");
        QTest::newRow("declaration not at the start") << QByteArray(" <?xml version=\"1.0\"?><d:a/>");
        // End tags must repeat the start tag's qualified name exactly, prefix included, even where
        // two prefixes name the same URI.
        QTest::newRow("mismatched end tag") << QByteArray("<d:a><d:b></d:a></d:b>");
        QTest::newRow("end tag of another prefix") << QByteArray("<d:a xmlns:e=\"DAV:\"></e:a>");
        QTest::newRow("end tag longer than the element's name") << QByteArray("<d:a></d:ab>");
        QTest::newRow("end tag shorter than the element's name") << QByteArray("<d:ab></d:a>");
        QTest::newRow("end tag with a local part added") << QByteArray("<a xmlns=\"DAV:\"></a:b>");
        // The end tag is cut off before its '>'.
        QTest::newRow("end tag at the end of the body") << QByteArray("<d:a></d:a");
        QTest::newRow("unclosed element") << QByteArray("<d:a><d:b/>");
        QTest::newRow("unclosed tag") << QByteArray("<d:a");
        QTest::newRow("two roots") << QByteArray("<d:a/><d:b/>");
        QTest::newRow("text after the root") << QByteArray("<d:a/>x");
        QTest::newRow("text before the root") << QByteArray("x<d:a/>");
        QTest::newRow("undeclared prefix") << QByteArray("<x:a/>");
        // Attributes are held to a narrow form: no duplicates, no prefixes, quoted values, a blank
        // between them, and no '<' or references inside.
        QTest::newRow("duplicate attribute") << QByteArray("<d:a x=\"1\" x=\"2\"/>");
        QTest::newRow("attribute of a namespace") << QByteArray("<d:a d:x=\"1\"/>");
        QTest::newRow("attribute without quotes") << QByteArray("<d:a x=1/>");
        QTest::newRow("attributes without a blank") << QByteArray("<d:a x=\"1\"y=\"2\"/>");
        QTest::newRow("less-than in an attribute") << QByteArray("<d:a x=\"<\"/>");
        QTest::newRow("reference in an attribute") << QByteArray("<d:a x=\"&amp;\"/>");
        // A prefix may not be bound to the empty namespace, and the reserved "xml" prefix is
        // refused too.
        QTest::newRow("empty namespace for a prefix") << QByteArray("<d:a xmlns:x=\"\"/>");
        QTest::newRow("xml prefix") << QByteArray("<d:a xml:lang=\"en\"/>");
        QTest::newRow("non-ASCII name") << QByteArray("<d:\xc3\xa4/>");
        // An href or a status must hold text only; an element inside either is refused.
        QTest::newRow("element inside an href") << QByteArray("<d:response><d:href><d:x/></d:href></d:response>");
        QTest::newRow("element inside a status") << QByteArray("<d:propstat><d:status>a<b/></d:status></d:propstat>");
    }

    void testRefusesWhatItDoesNotRead()
    {
        QFETCH(QByteArray, xml);
        FastXmlReader reader;
        // Every row must be refused as a whole.
        QVERIFY(!reader.load(xml, u"d", u"DAV:"));
    }
};

QTEST_GUILESS_MAIN(TestFastXmlReader)
#include "test_fastxmlreader.moc"
