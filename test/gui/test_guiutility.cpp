/*
 * Checks the GUI utility helpers that open web links and the mail client, the translated
 * virtual-file texts and ElidedLabel's eliding. The link and mail tests register the UrlRecorder
 * as desktop URL handler for the schemes involved, so each URL the helpers pass to
 * QDesktopServices is recorded instead of launched, and they unregister it right after the call. A
 * ModalDriver callback handles each box the helpers raise so no test blocks. A LogCapture collects
 * the "vantory.gui.utility" category, and a RecordingTranslator reports which contexts a text was
 * looked up in. init empties the recorded URLs before each row.
 */
#include "widgets/elidedlabel.h"
#include "widgets/guiutility.h"

#include "logcapture.h"
#include "modaldriver.h"
#include "recordingtranslator.h"
#include "urlrecorder.h"

#include <QDesktopServices>
#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QUrlQuery>

using namespace TWC;

namespace {

using TestUtils::UrlRecorder;

// Copy of a message box's title and text, taken inside the driver callback because the box is gone
// once it has been answered.
struct ShownBox
{
    QString title;
    QString text;
};

} // namespace

class TestGuiUtility : public QObject
{
    Q_OBJECT

    UrlRecorder _recorder;

    // Routes each given scheme to the recorder's "open" slot; QDesktopServices keeps this
    // process-wide, so every registration needs a matching unregisterOpener or later tests would
    // have their URLs recorded too.
    void registerOpener(const QStringList &schemes)
    {
        for (const auto &scheme : schemes) {
            QDesktopServices::setUrlHandler(scheme, &_recorder, "open");
        }
    }
    void unregisterOpener(const QStringList &schemes)
    {
        for (const auto &scheme : schemes) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }

private Q_SLOTS:
    // The recorder lives as long as the test object, so URLs from a previous row would otherwise
    // be counted again.
    void init() { _recorder.urls.clear(); }

    void openBrowserChecksTheLink_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("logLine");

        // Expected warning for each row whose scheme is refused; only the unparsable URL logs a
        // different one.
        const QString badScheme = QStringLiteral("URL scheme is not allowed and has been rejected:");
        QTest::newRow("http") << QUrl(QStringLiteral("http://example.org/a?b=c")) << true << QString();
        QTest::newRow("https") << QUrl(QStringLiteral("https://example.org/")) << true << QString();
        // The table expects an upper-case scheme to pass like its lower-case form.
        QTest::newRow("capital scheme") << QUrl(QStringLiteral("HTTPS://example.org/")) << true << QString();
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://example.org/file")) << false << badScheme;
        QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd")) << false << badScheme;
        QTest::newRow("mailto") << QUrl(QStringLiteral("mailto:a@example.org")) << false << badScheme;
        QTest::newRow("javascript") << QUrl(QStringLiteral("javascript:alert(1)")) << false << badScheme;
        QTest::newRow("custom scheme") << QUrl(QStringLiteral("ostriva://open/x")) << false << badScheme;
        // Without "://" the text parses as a relative URL with an empty scheme, which the
        // empty-string entry of the scheme list below also gives a handler.
        QTest::newRow("no scheme") << QUrl(QStringLiteral("example.org/a")) << false << badScheme;
        // An unclosed bracket in the host makes the QUrl invalid; this row expects the format
        // warning instead of the scheme one.
        QTest::newRow("invalid") << QUrl(QStringLiteral("http://[example")) << false
                                 << QStringLiteral("URL format is invalid and has been rejected:");
    }

    // Only web links reach the desktop; everything else is refused before it, without a box.
    void openBrowserChecksTheLink()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, opened);
        QFETCH(QString, logLine);

        // Every scheme of the table has an opener, so a refusal can only come from the check.
        const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
            QStringLiteral("file"), QStringLiteral("mailto"), QStringLiteral("javascript"), QStringLiteral("ostriva"),
            QString()};
        registerOpener(schemes);
        // Any box that appeared would be closed at once and counted, so the zero check below
        // catches it instead of hanging.
        TestUtils::ModalDriver boxes([](QWidget *window) { window->close(); });
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.utility"));
        QWidget parent;

        QCOMPARE(Utility::openBrowser(url, &parent), opened);
        // Unregistered before the comparisons, since a failing QCOMPARE returns from the test and
        // would leave the handlers in place.
        unregisterOpener(schemes);

        // An accepted link reaches the desktop exactly once and unchanged; a refused one never
        // does.
        QCOMPARE(_recorder.urls, opened ? QList<QUrl>{url} : QList<QUrl>{});
        QCOMPARE(boxes.shown(), 0);
        if (!logLine.isEmpty()) {
            QCOMPARE(log.count(logLine), 1);
            // Exactly one warning-level line per refusal; accepted links must log nothing at all.
            QVERIFY(log.matching(logLine).constFirst().type == QtWarningMsg);
        } else {
            QCOMPARE(log.lines().size(), 0);
        }
    }

    // Crosses browser and mail with and without a parent widget; only a parent earns the user a
    // warning box.
    void launchFailureTellsTheUserOnlyWithAParent_data()
    {
        QTest::addColumn<bool>("withParent");
        QTest::addColumn<bool>("mail");
        QTest::newRow("browser, parent") << true << false;
        QTest::newRow("browser, no parent") << false << false;
        QTest::newRow("mail, parent") << true << true;
        QTest::newRow("mail, no parent") << false << true;
    }

    // The offscreen desktop opens nothing: every launch fails.
    void launchFailureTellsTheUserOnlyWithAParent()
    {
        QFETCH(bool, withParent);
        QFETCH(bool, mail);

        QList<ShownBox> shown;
        // Checks that each box is a warning with only OK, then clicks OK so the modal box hands
        // control back to the test.
        TestUtils::ModalDriver boxes([&shown](QWidget *window) {
            auto *box = qobject_cast<QMessageBox *>(window);
            QVERIFY(box);
            shown.append({box->windowTitle(), box->text()});
            QCOMPARE(box->standardButtons(), QMessageBox::Ok);
            QCOMPARE(box->icon(), QMessageBox::Warning);
            box->button(QMessageBox::Ok)->click();
        });
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.utility"));
        QWidget parent;
        // No handler is registered here, so the launch really goes to the desktop and fails.
        QWidget *parentOrNull = withParent ? &parent : nullptr;

        const QUrl url(QStringLiteral("https://example.org/x"));
        const bool result = mail ? Utility::openEmailComposer(QStringLiteral("s"), QStringLiteral("b"), parentOrNull)
                                 : Utility::openBrowser(url, parentOrNull);
        QVERIFY(!result);
        // With or without a parent, the failure is logged once.
        QCOMPARE(log.count(QStringLiteral("QDesktopServices::openUrl failed for")), 1);

        if (!withParent) {
            QCOMPARE(boxes.shown(), 0);
            return;
        }
        QCOMPARE(shown.size(), 1);
        if (mail) {
            QCOMPARE(shown.constFirst().title, QStringLiteral("Could not open email client"));
            QCOMPARE(shown.constFirst().text,
                QStringLiteral("There was an error when launching the email client to create a new message. Maybe no "
                               "default email client is configured?"));
        } else {
            QCOMPARE(shown.constFirst().title, QStringLiteral("Could not open browser"));
            // The browser message names the URL in full; the mail message names no address.
            QCOMPARE(shown.constFirst().text,
                QStringLiteral("There was an error when launching the browser to go to URL https://example.org/x. Maybe "
                               "no default browser is configured?"));
        }
    }

    void emailComposerSendsSubjectAndBody_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        // Even an empty subject and body are expected as two query items with empty values.
        QTest::newRow("empty") << QString() << QString();
        // Mixes "&", "=", "%", "?" and a line break, which must survive encoding into the mailto
        // query and come back equal.
        QTest::newRow("text") << QStringLiteral("Logs & more") << QStringLiteral("line 1\nline 2 = 100%?");
    }

    void emailComposerSendsSubjectAndBody()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);

        registerOpener({QStringLiteral("mailto")});
        // A null parent is enough here: with the mailto handler registered the launch succeeds and
        // no box is needed.
        QVERIFY(Utility::openEmailComposer(subject, body, nullptr));
        unregisterOpener({QStringLiteral("mailto")});

        QCOMPARE(_recorder.urls.size(), 1);
        const QUrl url = _recorder.urls.constFirst();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        const QUrlQuery query(url);
        // FullyDecoded undoes the percent-encoding so the values compare with the raw strings.
        const auto items = query.queryItems(QUrl::FullyDecoded);
        // Exactly subject then body, in that order, and nothing else.
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).first, QStringLiteral("subject"));
        QCOMPARE(items.at(0).second, subject);
        QCOMPARE(items.at(1).first, QStringLiteral("body"));
        QCOMPARE(items.at(1).second, body);
    }

    // The texts are computed here, before the test's translator exists, so the test function asks
    // for them again while recording.
    void virtualFileTextsAreTranslatedAsUtility_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        using A = VfsItemAvailability;
        QTest::newRow("always local") << Utility::vfsCurrentAvailabilityText(A::AlwaysLocal)
                                      << QStringLiteral("Always available locally");
        QTest::newRow("all hydrated") << Utility::vfsCurrentAvailabilityText(A::AllHydrated)
                                      << QStringLiteral("Currently available locally");
        QTest::newRow("mixed") << Utility::vfsCurrentAvailabilityText(A::Mixed)
                               << QStringLiteral("Some available online only");
        QTest::newRow("all dehydrated") << Utility::vfsCurrentAvailabilityText(A::AllDehydrated)
                                        << QStringLiteral("Available online only");
        QTest::newRow("online only") << Utility::vfsCurrentAvailabilityText(A::OnlineOnly)
                                     << QStringLiteral("Available online only");
        QTest::newRow("pin action") << Utility::vfsPinActionText() << QStringLiteral("Make always available locally");
        QTest::newRow("free space action") << Utility::vfsFreeSpaceActionText() << QStringLiteral("Free up local space");
    }

    void virtualFileTextsAreTranslatedAsUtility()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);

        // Asked again with a translator listening: the context is "utility".
        TestUtils::RecordingTranslator translator;
        // The data tag tells which helper produced the row's text.
        const QString tag = QString::fromUtf8(QTest::currentDataTag());
        using A = VfsItemAvailability;
        if (tag == QLatin1String("pin action")) {
            Utility::vfsPinActionText();
        } else if (tag == QLatin1String("free space action")) {
            Utility::vfsFreeSpaceActionText();
        } else {
            // All five states are asked so the expected text is looked up whichever state yields
            // it, including "Available online only", which two states share.
            for (const auto availability : {A::AlwaysLocal, A::AllHydrated, A::Mixed, A::AllDehydrated, A::OnlineOnly}) {
                Utility::vfsCurrentAvailabilityText(availability);
            }
        }
        const QStringList contexts = translator.contextsOf(expected);
        // An empty list would mean the text never went through the translator, and the loop below
        // would then pass without checking anything.
        QVERIFY(!contexts.isEmpty());
        for (const auto &context : contexts) {
            QCOMPARE(context, QStringLiteral("utility"));
        }
    }

    // With a parent, both launches fail and raise their boxes, which the driver closes; each title
    // must have been looked up in the single context "utility".
    void boxTextsAreTranslatedAsUtility()
    {
        TestUtils::RecordingTranslator translator;
        TestUtils::ModalDriver boxes([](QWidget *window) { window->close(); });
        QWidget parent;
        Utility::openBrowser(QUrl(QStringLiteral("https://example.org/")), &parent);
        Utility::openEmailComposer({}, {}, &parent);
        for (const char *text : {"Could not open browser", "Could not open email client"}) {
            QCOMPARE(translator.contextsOf(QString::fromUtf8(text)), QStringList{QStringLiteral("utility")});
        }
    }

    // Covers text given to the constructor and through setText, and both elide modes; only middle
    // mode gets the end check.
    void elidedLabelFollowsItsWidth_data()
    {
        QTest::addColumn<Qt::TextElideMode>("mode");
        QTest::addColumn<bool>("setThroughSetter");
        QTest::newRow("middle, constructor text") << Qt::ElideMiddle << false;
        QTest::newRow("middle, setText") << Qt::ElideMiddle << true;
        QTest::newRow("right") << Qt::ElideRight << true;
    }

    // Narrowed, the label shows the path's ends around an ellipsis; widened again, it shows more
    // of the same full text, up to all of it.
    void elidedLabelFollowsItsWidth()
    {
        QFETCH(Qt::TextElideMode, mode);
        QFETCH(bool, setThroughSetter);

        const QString path = QStringLiteral("/home/someone/Documents/Projects/Client/a rather long folder name/leaf");
        std::unique_ptr<ElidedLabel> label;
        if (setThroughSetter) {
            label = std::make_unique<ElidedLabel>();
            label->setText(path);
        } else {
            label = std::make_unique<ElidedLabel>(path);
        }
        label->setElideMode(mode);
        // Width of the whole path in the label's own font, the base for the three sizes below.
        const int fullWidth = label->fontMetrics().horizontalAdvance(path);
        // Twenty pixels of slack so the full text fits with room to spare.
        label->resize(fullWidth + 20, 30);
        label->show();
        // A visible widget gets its resize event at once, so the text can be read right after each
        // resize below.
        QVERIFY(QTest::qWaitForWindowExposed(label.get()));
        QCOMPARE(label->text(), path);

        label->resize(fullWidth / 3, 30);
        const QString narrow = label->text();
        QVERIFY2(narrow.contains(QChar(0x2026)), qPrintable(narrow));
        QVERIFY(narrow.size() < path.size());
        // The shown text must fit the width it was elided for.
        QVERIFY(label->fontMetrics().horizontalAdvance(narrow) <= fullWidth / 3);
        // Both modes keep the start; only middle elision also keeps the last segment.
        QVERIFY(narrow.startsWith(QStringLiteral("/home")));
        if (mode == Qt::ElideMiddle) {
            QVERIFY(narrow.endsWith(QStringLiteral("leaf")));
        }

        label->resize(fullWidth * 2 / 3, 30);
        const QString wider = label->text();
        QVERIFY(wider.contains(QChar(0x2026)));
        QVERIFY(wider.size() > narrow.size());

        // Widened fully, the complete text returns, so the label keeps the original text rather
        // than its elided form.
        label->resize(fullWidth + 20, 30);
        QCOMPARE(label->text(), path);
    }

    // With no elide mode set, the label keeps the full text even at a quarter of its width.
    void elidedLabelWithoutModeKeepsItsText()
    {
        const QString path = QStringLiteral("/home/someone/Documents/Projects/Client/a rather long folder name/leaf");
        ElidedLabel label;
        label.setText(path);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        label.resize(label.fontMetrics().horizontalAdvance(path) / 4, 30);
        QCOMPARE(label.text(), path);
    }
};

QTEST_MAIN(TestGuiUtility)
#include "test_guiutility.moc"
