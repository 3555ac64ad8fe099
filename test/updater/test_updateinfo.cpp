// The update server's answer: documents and what is read from them, the warnings for answers
// that are not the expected XML, and version texts compared with the running 33.0.7.42945.

#include "logcapture.h"

#include "updater/updateinfo.h"
#include "updater/updater.h"

#include <QDomDocument>
#include <QTest>

using namespace TWC;

namespace {

// One parse case: the input text, the expected ok flag, the four expected fields and a log line to
// expect.
struct DocumentCase
{
    QString xml;
    bool ok = false;
    QStringList fields = {}; // version, versionString, web, downloadUrl
    // The marker "<parser>" means the expected line is built from QDomDocument's own error for the
    // same text.
    QString logged = {}; // a line the parser logs, or empty
};

} // namespace

// Lets QTest hold the struct in a data column.
Q_DECLARE_METATYPE(DocumentCase)

class TestUpdateInfo : public QObject
{
    Q_OBJECT

private slots:
    void testDocuments_data()
    {
        QTest::addColumn<DocumentCase>("document");
        QTest::newRow("root without children") << DocumentCase{.xml = QStringLiteral("<tallowinclient/>"), .ok = true,
            .fields = {QString(), QString(), QString(), QString()}};
        // Expects the last <version>, 34.0.0, so a later element replaces an earlier one.
        QTest::newRow("all four, version twice")
            << DocumentCase{.xml = QStringLiteral("<tallowinclient><version>33.0.8</version><versionstring>Client 33.0.8</versionstring>"
                                                  "<web>https://example.org/get</web><downloadurl>https://example.org/x.AppImage</downloadurl>"
                                                  "<version>34.0.0</version></tallowinclient>"),
                .ok = true,
                .fields = {QStringLiteral("34.0.0"), QStringLiteral("Client 33.0.8"), QStringLiteral("https://example.org/get"),
                    QStringLiteral("https://example.org/x.AppImage")}};
        // The text inside <b> joins into "33.1.0", and <web> nested in <deep> is not read, so only
        // direct children of the root count.
        QTest::newRow("nested element, other children")
            << DocumentCase{.xml = QStringLiteral("<tallowinclient>text<!-- note --><other>1</other><version>33.<b>1</b>.0</version>"
                                                  "<deep><web>ignored</web></deep></tallowinclient>"),
                .ok = true,
                .fields = {QStringLiteral("33.1.0"), QString(), QString(), QString()}};
        QTest::newRow("not XML") << DocumentCase{.xml = QStringLiteral("<tallowinclient>\n<version>1</vers>\n"), .ok = false,
            .fields = {QString(), QString(), QString(), QString()},
            .logged = QStringLiteral("<parser>")};
        // The text is well-formed, but the wrong root still gives ok false and four empty fields.
        QTest::newRow("another root") << DocumentCase{.xml = QStringLiteral("<html><body>error</body></html>"), .ok = false,
            .fields = {QString(), QString(), QString(), QString()}, .logged = QStringLiteral("Expected 'tallowinclient', got 'html'.")};
    }
    void testDocuments()
    {
        QFETCH(DocumentCase, document);
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.updater"));
        // Starts at the opposite of the expected value, so the comparison fails unless parseString
        // writes it.
        bool ok = !document.ok;
        const auto info = UpdateInfo::parseString(document.xml, &ok);
        QCOMPARE(ok, document.ok);
        // The extra parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE((QStringList{info.version(), info.versionString(), info.web(), info.downloadUrl()}), document.fields);
        if (document.logged == QLatin1String("<parser>")) {
            // The parser's own message and place, the line with a caret under the column, the text.
            QDomDocument dom;
            QString message;
            int line = 0;
            int column = 0;
            // Parsing again here gives the message, line and column to expect; for example, a
            // column of 5 becomes four spaces and then the caret under the quoted line.
            QVERIFY(!dom.setContent(document.xml, &message, &line, &column));
            QVERIFY(line >= 1);
            document.logged = QStringLiteral("%1 at %2,%3\n%4\n%5^\n->%6<-")
                                  .arg(message)
                                  .arg(line)
                                  .arg(column)
                                  .arg(document.xml.split(QLatin1Char('\n')).value(line - 1))
                                  .arg(QString(column - 1, QLatin1Char(' ')), document.xml);
        }
        if (!document.logged.isEmpty()) {
            // On failure, every captured line is shown, with "---" between them.
            QVERIFY2(log.messages().contains(document.logged), qPrintable(log.messages().join(QStringLiteral("\n---\n"))));
        }
    }

    void testVersions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("newer");
        // Without a build part, this is expected not to exceed the running 33.0.7.42945.
        QTest::newRow("33.0.7") << QStringLiteral("33.0.7") << false;
        QTest::newRow("same version") << QStringLiteral("33.0.7.42945") << false;
        QTest::newRow("33.0.8") << QStringLiteral("33.0.8") << true;
        QTest::newRow("34") << QStringLiteral("34") << true;
        // A leading "v" is expected to make the text not count as newer.
        QTest::newRow("v33.1") << QStringLiteral("v33.1") << false;
        // A leading blank is expected to be tolerated, and build 42946 is one above the running
        // build.
        QTest::newRow("leading blank, next build") << QStringLiteral(" 33.0.7.42946") << true;
        // Components too large are expected never to read as a newer version.
        QTest::newRow("component of 2^40") << QStringLiteral("33.0.7.1099511627776") << false;
        QTest::newRow("major of 2^40") << QStringLiteral("1099511627776.0.0.0") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void testVersions()
    {
        QFETCH(QString, version);
        QFETCH(bool, newer);
        // The running version is checked first, because the expected values hold only against it.
        QCOMPARE(Updater::fullVersionString(), QStringLiteral("33.0.7.42945"));
        QCOMPARE(currentVersionNumber(), versionNumber(33, 0, 7, 42945));
        QCOMPARE(versionNumberFromString(version) > currentVersionNumber(), newer);
    }
};

QTEST_GUILESS_MAIN(TestUpdateInfo)
#include "test_updateinfo.moc"
