/*
 * Drives the snack bar widget through its error, warning and success kinds. It checks the layout
 * the widget builds, the style sheet and icon each kind sets, the signals its setters emit, how it
 * follows light and dark mode, and the translation context of its captions. Helpers in the
 * anonymous namespace rebuild the expected style sheet, colour and icon path for a kind from the
 * theme, so each test compares the widget with values computed apart from it. init puts the
 * application back in light mode before every test, because several tests switch to dark and do
 * not switch back.
 */
#include "colorscheme.h"
#include "theme/ostrivatheme.h"
#include "widgets/wynsnackbar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

using namespace TWC;

namespace {

enum Kind { Error, Warning, Success };

// Gives the text used in looks_data row names, such as "warning dark". The final return is reached
// only for a value outside the enum.
const char *kindName(Kind kind)
{
    switch (kind) {
    case Error:
        return "error";
    case Warning:
        return "warning";
    case Success:
        return "success";
    }
    return "";
}

// The look the banner must have: a one-pixel border in the kind's colour, a fifth of that colour
// as background, the font colour for text, and labels without a frame of their own.
QString expectedStyleSheet(const QString &color)
{
    const OstrivaTheme theme;
    const QColor c(color);
    const QString text = QColor(theme.fontColor()).name();
    // The background reuses the kind's colour at alpha 51, one fifth of 255, so a colour #ff0000
    // would give rgba(255, 0, 0, 51). %5 appears twice, and QString::arg fills every occurrence of
    // the lowest placeholder, so the last arg sets the text colour of both the QFrame and the
    // QLabel rules.
    return QStringLiteral("QFrame {border: 1px solid %1; border-radius: 4px;background-color: rgba(%2, %3, %4, 51); color: %5;}"
                          "QLabel {border: 0px none; padding: 0px; background-color: transparent; color: %5;}"
                          "QLabel#wynSnackBarCaption {font-weight: bold;}")
        .arg(c.name())
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(text);
}

// Error falls through to the final return, so a value the switch does not name also gets the error
// colour. kindIcon below picks its path the same way.
QString kindColor(Kind kind)
{
    const OstrivaTheme theme;
    switch (kind) {
    case Warning:
        return theme.warningColor();
    case Success:
        return theme.successColor();
    case Error:
        break;
    }
    return theme.errorColor();
}

QString kindIcon(Kind kind)
{
    switch (kind) {
    case Warning:
        return QStringLiteral(":/client/theme/wyn/wyn-snackbar-warning.svg");
    case Success:
        return QStringLiteral(":/client/theme/wyn/wyn-snackbar-success.svg");
    case Error:
        break;
    }
    return QStringLiteral(":/client/theme/wyn/wyn-snackbar-error.svg");
}

// Routes a kind to its own setter, so the data-driven tests can exercise all three kinds with one
// body.
void show(wynSnackBar &bar, Kind kind, const QString &message)
{
    switch (kind) {
    case Error:
        bar.setError(message);
        break;
    case Warning:
        bar.setWarning(message);
        break;
    case Success:
        bar.setSuccess(message);
        break;
    }
}

// Records the contexts texts are translated in.
class RecordingTranslator : public QTranslator
{
public:
    // Each lookup is logged as "context|source". The returned empty string makes Qt fall back to
    // the source text, so the captions stay readable while the contexts are recorded.
    QString translate(const char *context, const char *sourceText, const char *disambiguation, int n) const override
    {
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        contexts.append(QString::fromLatin1(context) + QLatin1Char('|') + QString::fromLatin1(sourceText));
        return {};
    }
    // A QTranslator with no loaded file would otherwise report itself as empty.
    bool isEmpty() const override { return false; }

    // This is mutable because translate is const but still has to append.
    mutable QStringList contexts;
};

// Returns null when no child label has that object name.
QLabel *label(wynSnackBar &bar, const char *name)
{
    return bar.findChild<QLabel *>(QLatin1String(name));
}

} // namespace

class TestWynSnackBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Tests that switch to dark mode leave it on, so each test starts again from light mode
        // here.
        QVERIFY(GuiTest::useDarkMode(false));
    }

    void layoutAndStart()
    {
        wynSnackBar bar;
        QCOMPARE(bar.objectName(), QStringLiteral("wynSnackBar"));
        QCOMPARE(bar.caption(), QString());
        QCOMPARE(bar.message(), QString());
        QVERIFY(bar.wordWrap());
        QCOMPARE(bar.sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(bar.sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        QVERIFY(!bar.sizePolicy().retainSizeWhenHidden());
        // It starts in the error look.
        QCOMPARE(bar.styleSheet(), expectedStyleSheet(OstrivaTheme().errorColor()));

        auto *layout = qobject_cast<QHBoxLayout *>(bar.layout());
        QVERIFY(layout);
        QCOMPARE(layout->objectName(), QStringLiteral("wynSnackBarLayout"));
        QCOMPARE(layout->contentsMargins(), QMargins(16, 15, 16, 15));
        QCOMPARE(layout->spacing(), 0);
        // The order is caption, an 8-pixel spacer, message, another spacer, then icon. With
        // spacing 0, the spacers alone separate the labels.
        QCOMPARE(layout->count(), 5);
        QCOMPARE(layout->itemAt(0)->widget(), label(bar, "wynSnackBarCaption"));
        QCOMPARE(layout->itemAt(1)->spacerItem()->sizeHint(), QSize(8, 0));
        QCOMPARE(layout->itemAt(2)->widget(), label(bar, "wynSnackBarMessage"));
        QCOMPARE(layout->itemAt(3)->spacerItem()->sizeHint(), QSize(8, 0));
        QCOMPARE(layout->itemAt(4)->widget(), label(bar, "wynSnackBarIcon"));
        QCOMPARE(label(bar, "wynSnackBarIcon")->minimumSize(), QSize(24, 24));
        QCOMPARE(label(bar, "wynSnackBarIcon")->maximumSize(), QSize(24, 24));
        // Only the message label expands, so extra width goes to it rather than to the caption or
        // the fixed 24 x 24 icon.
        QCOMPARE(label(bar, "wynSnackBarMessage")->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    }

    void looks_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("dark");
        for (const Kind kind : { Error, Warning, Success }) {
            for (const bool dark : { false, true }) {
                // This gives six rows, three kinds times two modes, with the kind passed as int
                // because the local enum has no metatype.
                QTest::addRow("%s %s", kindName(kind), dark ? "dark" : "light") << int(kind) << dark;
            }
        }
    }

    // Each kind in each mode: its colours, caption, message and icon, and on screen a banner
    // whose labels lie on its background without a border or background of their own.
    void looks()
    {
        QFETCH(int, kind);
        QFETCH(bool, dark);
        QVERIFY(GuiTest::useDarkMode(dark));
        wynSnackBar bar;
        show(bar, Kind(kind), QStringLiteral("The folder could not be read"));

        // The sheet must come from the kind's colour in the mode set for this row, so the test
        // also shows the colour is read after the mode change.
        QCOMPARE(bar.styleSheet(), expectedStyleSheet(kindColor(Kind(kind))));
        QCOMPARE(label(bar, "wynSnackBarCaption")->text(), bar.caption());
        QCOMPARE(label(bar, "wynSnackBarMessage")->text(), QStringLiteral("The folder could not be read"));
        QCOMPARE(bar.message(), QStringLiteral("The folder could not be read"));
        QCOMPARE(label(bar, "wynSnackBarIcon")->pixmap().toImage(), QPixmap(kindIcon(Kind(kind))).toImage());

        // The bar is 480 wide at its own preferred height, and rendering onto the dialog
        // background lets the translucent frame blend as it would on a page.
        bar.resize(480, bar.sizeHint().height());
        QImage image(bar.size(), QImage::Format_ARGB32);
        image.fill(QColor(OstrivaTheme().dialogBackgroundColor()));
        bar.render(&image, {}, {}, QWidget::DrawChildren);
        const QColor color(kindColor(Kind(kind)));
        const QColor page(OstrivaTheme().dialogBackgroundColor());
        // mix composites alpha 51 of the kind colour over the page, weighting them 51/255 and
        // 204/255. For a channel of 255 over 0 it gives 51, and for 0 over 255 it gives 204.
        const auto mix = [&](int a, int b) { return (a * 51 + b * 204) / 255; };
        const QColor background(mix(color.red(), page.red()), mix(color.green(), page.green()), mix(color.blue(), page.blue()));
        // A difference of up to 2 per channel allows for rounding in the blend.
        auto near = [](const QColor &a, const QColor &b) {
            return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 && qAbs(a.blue() - b.blue()) <= 2;
        };
        // The middle of the top row lies on the one-pixel border, so it must show the kind colour
        // unblended.
        QVERIFY2(near(image.pixelColor(image.width() / 2, 0), color), qPrintable(image.pixelColor(image.width() / 2, 0).name()));
        // Eight pixels in from the left at mid-height lies inside the 16-pixel left margin, where
        // only the blended frame background shows.
        QVERIFY2(near(image.pixelColor(8, image.height() / 2), background), qPrintable(image.pixelColor(8, image.height() / 2).name()));
        for (const char *name : { "wynSnackBarCaption", "wynSnackBarMessage" }) {
            const QRect area = label(bar, name)->geometry();
            // Where a border of its own would run, and just inside it.
            for (const QPoint &edge : { QPoint(area.left(), area.center().y()), QPoint(area.center().x(), area.top()),
                     QPoint(area.center().x(), area.bottom()), QPoint(area.right(), area.center().y()), QPoint(area.center().x(), area.top() + 1) }) {
                // A label drawing its own border or opaque background would show a colour other
                // than the blended one at these points.
                QVERIFY2(near(image.pixelColor(edge), background),
                    qPrintable(QStringLiteral("%1 at (%2, %3): %4").arg(QLatin1String(name)).arg(edge.x()).arg(edge.y()).arg(image.pixelColor(edge).name())));
            }
        }
    }

    void messagesAndSignals()
    {
        wynSnackBar bar;
        QSignalSpy caption(&bar, &wynSnackBar::captionChanged);
        QSignalSpy error(&bar, &wynSnackBar::errorChanged);
        QSignalSpy warning(&bar, &wynSnackBar::warningChanged);
        QSignalSpy success(&bar, &wynSnackBar::successChanged);

        bar.setCaption(QStringLiteral("Note"));
        bar.setCaption(QStringLiteral("Note"));
        // The repeated caption emits nothing, so captionChanged fires only when the value really
        // changes.
        QCOMPARE(caption.count(), 1);
        QCOMPARE(caption.takeFirst().at(0).toString(), QStringLiteral("Note"));

        bar.setError(QStringLiteral("first"));
        bar.setError(QStringLiteral("first"));
        // errorChanged, by contrast, fires on each call, even when the message repeats.
        QCOMPARE(error.count(), 2);
        QCOMPARE(error.at(1).at(0).toString(), QStringLiteral("first"));
        // The caption changed once, to "Error".
        QCOMPARE(caption.count(), 1);
        QCOMPARE(caption.takeFirst().at(0).toString(), QStringLiteral("Error"));

        bar.setWarning(QStringLiteral("second"));
        QCOMPARE(warning.count(), 1);
        QCOMPARE(warning.at(0).at(0).toString(), QStringLiteral("second"));
        bar.setSuccess(QStringLiteral("third"));
        QCOMPARE(success.count(), 1);
        // Counting from the spy that takeFirst emptied, setWarning changed the caption once and
        // setSuccess once more, to "Success".
        QCOMPARE(caption.count(), 2);
        QCOMPARE(caption.at(1).at(0).toString(), QStringLiteral("Success"));
        // The other kinds' setters leave the error signal alone.
        QCOMPARE(error.count(), 2);

        // The banner's properties reach the same functions.
        QVERIFY(bar.setProperty("warning", QStringLiteral("fourth")));
        QCOMPARE(warning.count(), 2);
        // message holds the latest text, whichever kind set it.
        QCOMPARE(bar.property("message").toString(), QStringLiteral("fourth"));
        QVERIFY(bar.setProperty("wordWrap", false));
        QVERIFY(!bar.wordWrap());
    }

    void lookFollowsTheMode_data()
    {
        // Each row supplies the event type in the int column "event" that the test fetches.
        GuiTest::addModeChangeEventRows();
    }

    // When the widget learns of a change of palette, style or desktop theme, it applies the look
    // of its current kind again in the colours of the mode now in force.
    void lookFollowsTheMode()
    {
        QFETCH(int, event);
        QWidget page;
        // The bar is parented to page, so page's destructor deletes it.
        auto *bar = new wynSnackBar(&page);
        bar->setWarning(QStringLiteral("Low disk space"));
        QVERIFY(GuiTest::useDarkMode(true));
        // The event goes to the bar alone through sendEvent, so only the widget's own handling can
        // bring in the dark look.
        QEvent change{ static_cast<QEvent::Type>(event) };
        QCoreApplication::sendEvent(bar, &change);
        QCOMPARE(bar->styleSheet(), expectedStyleSheet(OstrivaTheme().warningColor()));
        // Besides matching the rebuilt sheet, the literal colour shows that the theme's warning
        // colour really changed with the mode.
        QVERIFY(bar->styleSheet().contains(QLatin1String("#c98f5e")));
        QCOMPARE(label(*bar, "wynSnackBarIcon")->pixmap().toImage(), QPixmap(kindIcon(Warning)).toImage());

        QVERIFY(GuiTest::useDarkMode(false));
        // The same event object is sent again, and after the return to light mode the light
        // warning colour must appear.
        QCoreApplication::sendEvent(bar, &change);
        QVERIFY(bar->styleSheet().contains(QLatin1String("#f4bfab")));
    }

    void clearMessage()
    {
        wynSnackBar bar;
        bar.setSuccess(QStringLiteral("Saved"));
        // clearMessage empties what the labels show but keeps caption() and message().
        bar.clearMessage();
        QCOMPARE(label(bar, "wynSnackBarCaption")->text(), QString());
        QCOMPARE(label(bar, "wynSnackBarMessage")->text(), QString());
        QCOMPARE(bar.caption(), QStringLiteral("Success"));
        QCOMPARE(bar.message(), QStringLiteral("Saved"));
    }

    void captionsTranslatedInTheClassContext()
    {
        RecordingTranslator translator;
        // The translator is installed before any setter runs, so every caption lookup passes
        // through it.
        QVERIFY(QCoreApplication::installTranslator(&translator));
        wynSnackBar bar;
        bar.setError({});
        bar.setWarning({});
        bar.setSuccess({});
        // It is removed before the checks, so the application holds no pointer to the local
        // translator once it leaves scope.
        QCoreApplication::removeTranslator(&translator);
        for (const char *caption : { "Error", "Warning", "Success" }) {
            // The expected entries look like "TWC::wynSnackBar|Error", with the fully qualified
            // class name as context. On failure, every recorded entry is printed.
            QVERIFY2(translator.contexts.contains(QStringLiteral("TWC::wynSnackBar|") + QLatin1String(caption)), qPrintable(translator.contexts.join(u',')));
        }
    }
};

QTEST_MAIN(TestWynSnackBar)
#include "test_wynsnackbar.moc"
