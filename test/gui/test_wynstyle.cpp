/*
 * Tests the application style and the three button colour schemes it paints with. Tables pair each
 * scheme and button state with ButtonStyle getters. The tests paint push buttons, round buttons
 * and check indicators into transparent images, then compare pixels with those getters in light
 * and dark mode. initTestCase installs one wynStyle on the application and keeps it in _style.
 * Later slots call that style directly or reach it through real widgets, and init resets to light
 * mode before each one. Small pixel helpers measure colour distance, find the pixel most unlike a
 * colour, and check that a region is uniform.
 */
#include "theme/buttonstyle.h"
#include "colorscheme.h"
#include "theme/moreoptionsbuttonstyle.h"
#include "theme/ostrivatheme.h"
#include "theme/primarybuttonstyle.h"
#include "theme/secondarybuttonstyle.h"
#include "theme/wynstyle.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QTest>

using namespace TWC;

namespace {

// One expected colour: the scheme, the getter's name for the row label, a function calling that
// getter, and the hex text the getter must return in each mode.
struct SchemeColorRow
{
    ButtonStyleName scheme;
    const char *getter;
    // A captureless lambda converts to this plain function pointer, which lets the table be a
    // constant array of aggregates.
    QString (*color)(const ButtonStyle &);
    const char *dark;
    const char *light;
};

// There are three rows per getter, one per scheme. The data function passes them to the test by
// address, which works because the array lives at namespace scope for the whole run.
const SchemeColorRow schemeColorRows[] = {
    { .scheme = Primary, .getter = "background", .color = [](const ButtonStyle &s) { return s.background(); }, .dark = "#3D6BB0", .light = "#0F6CBD" },
    { .scheme = Secondary, .getter = "background", .color = [](const ButtonStyle &s) { return s.background(); }, .dark = "#2A2E35", .light = "#FFFFFF" },
    { .scheme = MoreOptions, .getter = "background", .color = [](const ButtonStyle &s) { return s.background(); }, .dark = "#1E2126", .light = "#FFFFFF" },
    { .scheme = Primary, .getter = "border", .color = [](const ButtonStyle &s) { return s.border(); }, .dark = "#3D6BB0", .light = "#0F6CBD" },
    { .scheme = Secondary, .getter = "border", .color = [](const ButtonStyle &s) { return s.border(); }, .dark = "#3D6BB0", .light = "#D1D1D1" },
    { .scheme = MoreOptions, .getter = "border", .color = [](const ButtonStyle &s) { return s.border(); }, .dark = "#1E2126", .light = "#FFFFFF" },
    { .scheme = Primary, .getter = "hoveredBackground", .color = [](const ButtonStyle &s) { return s.hoveredBackground(); }, .dark = "#4B7CC4", .light = "#115EA3" },
    { .scheme = Secondary, .getter = "hoveredBackground", .color = [](const ButtonStyle &s) { return s.hoveredBackground(); }, .dark = "#343841", .light = "#F5F5F5" },
    { .scheme = MoreOptions, .getter = "hoveredBackground", .color = [](const ButtonStyle &s) { return s.hoveredBackground(); }, .dark = "#5FA8E0", .light = "#1474C4" },
    { .scheme = Primary, .getter = "hoveredBorder", .color = [](const ButtonStyle &s) { return s.hoveredBorder(); }, .dark = "#4B7CC4", .light = "#115EA3" },
    { .scheme = Secondary, .getter = "hoveredBorder", .color = [](const ButtonStyle &s) { return s.hoveredBorder(); }, .dark = "#3D6BB0", .light = "#D1D1D1" },
    { .scheme = MoreOptions, .getter = "hoveredBorder", .color = [](const ButtonStyle &s) { return s.hoveredBorder(); }, .dark = "#5FA8E0", .light = "#1474C4" },
    { .scheme = Primary, .getter = "pressedBackground", .color = [](const ButtonStyle &s) { return s.pressedBackground(); }, .dark = "#2A4D82", .light = "#0C3B5E" },
    { .scheme = Secondary, .getter = "pressedBackground", .color = [](const ButtonStyle &s) { return s.pressedBackground(); }, .dark = "#3D424D", .light = "#E0E0E0" },
    { .scheme = MoreOptions, .getter = "pressedBackground", .color = [](const ButtonStyle &s) { return s.pressedBackground(); }, .dark = "#123B85", .light = "#0B2A63" },
    { .scheme = Primary, .getter = "pressedBorder", .color = [](const ButtonStyle &s) { return s.pressedBorder(); }, .dark = "#2A4D82", .light = "#0C3B5E" },
    { .scheme = Secondary, .getter = "pressedBorder", .color = [](const ButtonStyle &s) { return s.pressedBorder(); }, .dark = "#3D6BB0", .light = "#D1D1D1" },
    { .scheme = MoreOptions, .getter = "pressedBorder", .color = [](const ButtonStyle &s) { return s.pressedBorder(); }, .dark = "#123B85", .light = "#0B2A63" },
    { .scheme = Primary, .getter = "disabledBackground", .color = [](const ButtonStyle &s) { return s.disabledBackground(); }, .dark = "#33363C", .light = "#F0F0F0" },
    { .scheme = Secondary, .getter = "disabledBackground", .color = [](const ButtonStyle &s) { return s.disabledBackground(); }, .dark = "#33363C", .light = "#F0F0F0" },
    { .scheme = MoreOptions, .getter = "disabledBackground", .color = [](const ButtonStyle &s) { return s.disabledBackground(); }, .dark = "#33363C", .light = "#F0F0F0" },
    { .scheme = Primary, .getter = "disabledBorder", .color = [](const ButtonStyle &s) { return s.disabledBorder(); }, .dark = "#33363C", .light = "#F0F0F0" },
    { .scheme = Secondary, .getter = "disabledBorder", .color = [](const ButtonStyle &s) { return s.disabledBorder(); }, .dark = "#33363C", .light = "#F0F0F0" },
    { .scheme = MoreOptions, .getter = "disabledBorder", .color = [](const ButtonStyle &s) { return s.disabledBorder(); }, .dark = "#33363C", .light = "#F0F0F0" },
    { .scheme = Primary, .getter = "focusBackground", .color = [](const ButtonStyle &s) { return s.focusBackground(); }, .dark = "#3D6BB0", .light = "#0F6CBD" },
    { .scheme = Secondary, .getter = "focusBackground", .color = [](const ButtonStyle &s) { return s.focusBackground(); }, .dark = "#2A2E35", .light = "#FFFFFF" },
    { .scheme = MoreOptions, .getter = "focusBackground", .color = [](const ButtonStyle &s) { return s.focusBackground(); }, .dark = "#FFFFFF", .light = "#FFFFFF" },
    { .scheme = Primary, .getter = "focusBorder", .color = [](const ButtonStyle &s) { return s.focusBorder(); }, .dark = "#FFFFFF", .light = "#000000" },
    { .scheme = Secondary, .getter = "focusBorder", .color = [](const ButtonStyle &s) { return s.focusBorder(); }, .dark = "#FFFFFF", .light = "#000000" },
    { .scheme = MoreOptions, .getter = "focusBorder", .color = [](const ButtonStyle &s) { return s.focusBorder(); }, .dark = "#000000", .light = "#000000" },
    { .scheme = Primary, .getter = "disabledIconColor", .color = [](const ButtonStyle &s) { return s.disabledIconColor(); }, .dark = "#5A5D63", .light = "#BDBDBD" },
    { .scheme = Secondary, .getter = "disabledIconColor", .color = [](const ButtonStyle &s) { return s.disabledIconColor(); }, .dark = "#5A5D63", .light = "#BDBDBD" },
    { .scheme = MoreOptions, .getter = "disabledIconColor", .color = [](const ButtonStyle &s) { return s.disabledIconColor(); }, .dark = "#5A5D63", .light = "#BDBDBD" },
    { .scheme = Primary, .getter = "textColor", .color = [](const ButtonStyle &s) { return s.textColor(); }, .dark = "#FFFFFF", .light = "#FFFFFF" },
    { .scheme = Secondary, .getter = "textColor", .color = [](const ButtonStyle &s) { return s.textColor(); }, .dark = "#D6E4F5", .light = "#000000" },
    { .scheme = MoreOptions, .getter = "textColor", .color = [](const ButtonStyle &s) { return s.textColor(); }, .dark = "#000000", .light = "#000000" },
    { .scheme = Primary, .getter = "iconColor", .color = [](const ButtonStyle &s) { return s.iconColor(); }, .dark = "#FFFFFF", .light = "#FFFFFF" },
    { .scheme = Secondary, .getter = "iconColor", .color = [](const ButtonStyle &s) { return s.iconColor(); }, .dark = "#FFFFFF", .light = "#FFFFFF" },
    { .scheme = MoreOptions, .getter = "iconColor", .color = [](const ButtonStyle &s) { return s.iconColor(); }, .dark = "#5FA8E0", .light = "#003D8F" },
    { .scheme = Primary, .getter = "hoveredIconColor", .color = [](const ButtonStyle &s) { return s.hoveredIconColor(); }, .dark = "#FFFFFF", .light = "#FFFFFF" },
    { .scheme = Secondary, .getter = "hoveredIconColor", .color = [](const ButtonStyle &s) { return s.hoveredIconColor(); }, .dark = "#FFFFFF", .light = "#FFFFFF" },
    { .scheme = MoreOptions, .getter = "hoveredIconColor", .color = [](const ButtonStyle &s) { return s.hoveredIconColor(); }, .dark = "#FFFFFF", .light = "#FFFFFF" },

};

// Maps a name to its scheme singleton. Anything other than Primary or MoreOptions gets Secondary,
// the same fallback the schemeChoice rows expect from the style.
const ButtonStyle &scheme(ButtonStyleName name)
{
    switch (name) {
    case Primary:
        return PrimaryButtonStyle::instance();
    case MoreOptions:
        return MoreOptionsButtonStyle::instance();
    default:
        return SecondaryButtonStyle::instance();
    }
}

// Gives the scheme's part of the data row names.
const char *schemeName(ButtonStyleName name)
{
    switch (name) {
    case Primary:
        return "primary";
    case MoreOptions:
        return "more options";
    default:
        return "secondary";
    }
}

// The button states and the colours each must show; a state holds more flags than the one that
// decides, to show which flag wins; focus comes from the keyboard, where a focus frame would show.
struct StateRow
{
    const char *name;
    QStyle::State state;
    // These are pointers to ButtonStyle getters, called as (colors.*background)() on whichever
    // scheme a test picked, so one table serves all three schemes.
    QString (ButtonStyle::*background)() const;
    QString (ButtonStyle::*border)() const;
    QString (ButtonStyle::*text)() const;
    QString (ButtonStyle::*icon)() const;
};

// Rows run from the strongest condition down. The disabled row lacks only State_Enabled, the next
// rows drop Sunken, then MouseOver, then both focus flags. Disabled text uses disabledIconColor,
// while pressed and hovered icons use hoveredIconColor.
const StateRow stateRows[] = {
    { .name = "disabled", .state = QStyle::State_Sunken | QStyle::State_MouseOver | QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange,
        .background = &ButtonStyle::disabledBackground, .border = &ButtonStyle::disabledBorder, .text = &ButtonStyle::disabledIconColor,
        .icon = &ButtonStyle::disabledIconColor },
    { .name = "pressed", .state = QStyle::State_Enabled | QStyle::State_Sunken | QStyle::State_MouseOver | QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange,
        .background = &ButtonStyle::pressedBackground, .border = &ButtonStyle::pressedBorder, .text = &ButtonStyle::textColor,
        .icon = &ButtonStyle::hoveredIconColor },
    { .name = "hovered", .state = QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange,
        .background = &ButtonStyle::hoveredBackground, .border = &ButtonStyle::hoveredBorder, .text = &ButtonStyle::textColor,
        .icon = &ButtonStyle::hoveredIconColor },
    { .name = "focused", .state = QStyle::State_Enabled | QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange, .background = &ButtonStyle::focusBackground,
        .border = &ButtonStyle::focusBorder, .text = &ButtonStyle::textColor, .icon = &ButtonStyle::iconColor },
    { .name = "normal", .state = QStyle::State_Enabled, .background = &ButtonStyle::background, .border = &ButtonStyle::border,
        .text = &ButtonStyle::textColor, .icon = &ButtonStyle::iconColor },
};

// This is the largest per-channel difference, 0 to 255, with alpha ignored. For example, #102030
// against #182a30 gives max(8, 10, 0) = 10.
int distance(QColor a, QColor b)
{
    return qMax(qMax(qAbs(a.red() - b.red()), qAbs(a.green() - b.green())), qAbs(a.blue() - b.blue()));
}

// The pixel of the rectangle that differs most from the colour.
QColor mostDifferent(const QImage &image, const QRect &area, const QColor &from)
{
    // Starting from the colour itself means a region of only that colour returns it unchanged. The
    // strict comparison keeps the first of equally distant pixels in row order.
    QColor found = from;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (distance(pixel, from) > distance(found, from)) {
                found = pixel;
            }
        }
    }
    return found;
}

// Whether every pixel of the rectangle is the opaque colour.
bool uniform(const QImage &image, const QRect &area, const QColor &color)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // All four channels are compared, so a semi-transparent pixel of the right hue fails
            // too. The first mismatch is logged and ends the scan.
            if (image.pixelColor(x, y) != color) {
                qWarning() << "pixel" << x << y << image.pixelColor(x, y).name(QColor::HexArgb) << "is not" << color.name(QColor::HexArgb);
                return false;
            }
        }
    }
    return true;
}

QPixmap squarePixmap(int size, const QColor &color)
{
    // A solid square of one colour gives an icon with a single size and known pixel values.
    QPixmap pixmap(size, size);
    pixmap.fill(color);
    return pixmap;
}

} // namespace

// Rows travel through QTest as pointers into the tables, which needs these metatype declarations.
Q_DECLARE_METATYPE(const SchemeColorRow *)
Q_DECLARE_METATYPE(const StateRow *)

class TestWynStyle : public QObject
{
    Q_OBJECT

    // Installed on the application as the start-up does.
    wynStyle *_style = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // QApplication takes ownership of a style passed to setStyle, so the test never deletes it
        // and _style stays valid for every slot.
        _style = new wynStyle;
        QApplication::setStyle(_style);
    }

    void init()
    {
        QVERIFY(GuiTest::useDarkMode(false));
    }

    void schemeChoice_data()
    {
        QTest::addColumn<QVariant>("property");
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<int>("scheme");
        // Without the property, the object name decides: Qt's wizard finish button gets Primary
        // and any other button gets Secondary.
        QTest::newRow("wizard's finish button") << QVariant() << "qt_wizard_finish" << int(Primary);
        QTest::newRow("any other button") << QVariant() << "okButton" << int(Secondary);
        QTest::newRow("property primary") << QVariant::fromValue(Primary) << "" << int(Primary);
        QTest::newRow("property more options") << QVariant::fromValue(MoreOptions) << "okButton" << int(MoreOptions);
        // A set property wins over the object name.
        QTest::newRow("property before object name") << QVariant::fromValue(Secondary) << "qt_wizard_finish" << int(Secondary);
        // Plain integers 0 to 2 map onto the names in order. Values outside that range, including
        // -1 and 2^40, give Secondary even on the finish button, while a value that is not a
        // number is ignored and the object name decides again.
        QTest::newRow("number 0") << QVariant(0) << "" << int(Primary);
        QTest::newRow("number 1") << QVariant(1) << "" << int(Secondary);
        QTest::newRow("number 2") << QVariant(2) << "" << int(MoreOptions);
        QTest::newRow("outside the names") << QVariant(7) << "" << int(Secondary);
        QTest::newRow("below the names") << QVariant(-1) << "qt_wizard_finish" << int(Secondary);
        QTest::newRow("far outside") << QVariant(qint64(1) << 40) << "" << int(Secondary);
        QTest::newRow("no number at all") << QVariant(QStringLiteral("large")) << "qt_wizard_finish" << int(Primary);
    }

    void schemeChoice()
    {
        QFETCH(QVariant, property);
        QFETCH(QString, objectName);
        QFETCH(int, scheme);
        QPushButton button;
        button.setObjectName(objectName);
        if (property.isValid()) {
            button.setProperty("buttonStyle", property);
        }
        // Addresses are compared because each scheme is a singleton, so identity shows which one
        // was chosen.
        QCOMPARE(&buttonStyleFor(&button, nullptr), &::scheme(static_cast<ButtonStyleName>(scheme)));
        // Callers that read the name get one of the names, never the raw number.
        QCOMPARE(int(buttonStyleProperty(&button)), scheme);
    }

    void schemeChoiceWithoutWidget()
    {
        // With no widget at all, the scheme is Secondary.
        QCOMPARE(&buttonStyleFor(nullptr, nullptr), &SecondaryButtonStyle::instance());
        // The name lets code that only knows the name make the value.
        QCOMPARE(QMetaType::fromName("TWC::ButtonStyleName"), QMetaType::fromType<ButtonStyleName>());
    }

    void schemeColors_data()
    {
        // The column holds a pointer, so QFETCH yields the table row itself.
        QTest::addColumn<const SchemeColorRow *>("row");
        for (const SchemeColorRow &row : schemeColorRows) {
            QTest::addRow("%s %s", schemeName(row.scheme), row.getter) << &row;
        }
    }

    void schemeColors()
    {
        QFETCH(const SchemeColorRow *, row);
        // Both modes are read from the same singleton within one test, which shows the getters
        // consult the mode at call time rather than when the scheme was created.
        QCOMPARE(row->color(scheme(row->scheme)), QString::fromLatin1(row->light));
        QVERIFY(GuiTest::useDarkMode(true));
        QCOMPARE(row->color(scheme(row->scheme)), QString::fromLatin1(row->dark));
    }

    // Every state in every scheme and mode: the background fills the button evenly (no focus
    // rectangle, no label moved by the press) and the rounded border has the state's colour.
    void buttonStates_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::addColumn<const StateRow *>("state");
        QTest::addColumn<bool>("dark");
        for (const ButtonStyleName name : { Primary, Secondary, MoreOptions }) {
            for (const StateRow &state : stateRows) {
                for (const bool dark : { false, true }) {
                    // This gives 3 schemes times 5 states times 2 modes, 30 rows.
                    QTest::addRow("%s %s %s", schemeName(name), state.name, dark ? "dark" : "light") << int(name) << &state << dark;
                }
            }
        }
    }

    void buttonStates()
    {
        QFETCH(int, scheme);
        QFETCH(const StateRow *, state);
        QFETCH(bool, dark);
        QVERIFY(GuiTest::useDarkMode(dark));
        const ButtonStyle &colors = ::scheme(static_cast<ButtonStyleName>(scheme));
        QPushButton button;
        button.setProperty("buttonStyle", QVariant::fromValue(static_cast<ButtonStyleName>(scheme)));

        // The first image has no text, so its interior holds nothing but background.
        const QImage empty = paintButton(button, state->state, QString());
        const QColor background((colors.*state->background)());
        // The 3-pixel inset stays clear of the border and its antialiased rounded corners.
        QVERIFY(uniform(empty, empty.rect().adjusted(3, 3, -3, -3), background));
        // The one-pixel border lies half on the top row, over the background.
        const QColor edge = empty.pixelColor(empty.width() / 2, 0);
        const QColor border((colors.*state->border)());
        // If the half-covered top pixel shows (border + background) / 2, then border = 2 x edge -
        // background, clamped to 0..255. For example, edge 100 over background 60 gives 140. The
        // tolerance of 8 absorbs the rounding this doubles.
        const QColor borderSeen(qBound(0, 2 * edge.red() - background.red(), 255), qBound(0, 2 * edge.green() - background.green(), 255),
            qBound(0, 2 * edge.blue() - background.blue(), 255));
        QVERIFY2(distance(borderSeen, border) <= 8, qPrintable(borderSeen.name() + QLatin1String(" is not ") + border.name()));
        // Rounded corners leave the outermost corner pixel clear.
        QCOMPARE(empty.pixelColor(0, 0).alpha(), 0);

        // The label in the state's text colour, painted by the style whatever the palette says.
        const QImage labelled = paintButton(button, state->state, QStringLiteral("Wide"));
        const QColor text((colors.*state->text)());
        // The text's pixels are those farthest from the background. Antialiased glyphs come near
        // the text colour, hence the wider tolerance of 24; the magenta set in paintButton would
        // be far outside it.
        const QColor darkest = mostDifferent(labelled, labelled.rect().adjusted(3, 3, -3, -3), background);
        QVERIFY2(distance(darkest, text) <= 24, qPrintable(darkest.name() + QLatin1String(" is not ") + text.name()));
    }

    // A real button goes through the application style, and a property set after it was
    // painted takes effect at the next paint.
    void schemeReadAtEveryPaint()
    {
        QPushButton button;
        button.resize(120, 40);
        // Rendering the real widget sends the paint through QApplication's style. The sample at
        // (60, 20) is the centre of the 120 x 40 button.
        auto paint = [&button] {
            QImage image(button.size(), QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            button.render(&image, {}, {}, QWidget::DrawChildren);
            return image.pixelColor(60, 20);
        };
        QCOMPARE(paint(), QColor(SecondaryButtonStyle::instance().background()));
        // Nothing is repolished or updated in between, so the next render must pick up the new
        // property by itself.
        button.setProperty("buttonStyle", QVariant::fromValue(Primary));
        QCOMPARE(paint(), QColor(PrimaryButtonStyle::instance().background()));
        // Disabled still uses the Primary scheme, now in its disabled background.
        button.setEnabled(false);
        QCOMPARE(paint(), QColor(PrimaryButtonStyle::instance().disabledBackground()));
    }

    void buttonSizes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withIcon");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("empty with icon") << QString() << true;
        QTest::newRow("short") << "OK" << false;
        QTest::newRow("long") << "Choose a different folder to synchronise" << false;
        QTest::newRow("long with icon") << "Choose a different folder to synchronise" << true;
        QTest::newRow("mnemonic") << "&Open the local folder in the file manager" << false;
    }

    // Buttons are sized from their text in the button font: never higher than 40, never
    // narrower than 80; an empty text counts as "XXXX" and the icon adds nothing.
    void buttonSizes()
    {
        QFETCH(QString, text);
        QFETCH(bool, withIcon);
        QPushButton button(text);
        if (withIcon) {
            button.setIcon(QIcon(squarePixmap(32, Qt::red)));
        }
        QFont font = button.font();
        font.setPixelSize(16);
        font.setWeight(QFont::DemiBold);
        // Builds the font the style is expected to measure with: 16 pixels, demibold. An empty
        // label counts as "XXXX", and TextShowMnemonic keeps the & of the mnemonic row from
        // counting as a character.
        const QSize textSize = QFontMetrics(font).size(Qt::TextShowMnemonic, text.isEmpty() ? QStringLiteral("XXXX") : text);

        const QSize hint = button.sizeHint();
        // Height is text height plus 34, capped at 40. The next check shows the cap applies for
        // every row, since text height + 34 reaches at least 40 at this font.
        QCOMPARE(hint.height(), qMin(40, textSize.height() + 34));
        QCOMPARE(hint.height(), 40);
        // Width is text width plus 34, at least 80. A text 30 wide gives 80, and one 100 wide
        // gives 134. The icon column makes no difference to either.
        QCOMPARE(hint.width(), qMax(80, textSize.width() + 34));
        // Labels longer than ten characters must actually widen the button past the minimum.
        if (text.size() > 10) {
            QVERIFY(hint.width() > 80);
        }
    }

    void metricsAndHints()
    {
        // A zero shift keeps a pressed button's label in place, which the evenly filled interior
        // in buttonStates also needs.
        QCOMPARE(_style->pixelMetric(QStyle::PM_ButtonMargin), 16);
        QCOMPARE(_style->pixelMetric(QStyle::PM_ButtonShiftHorizontal), 0);
        QCOMPARE(_style->pixelMetric(QStyle::PM_ButtonShiftVertical), 0);
        // Buttons in a dialog button box are drawn without icons.
        QCOMPARE(_style->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
        // Everything else is the platform's.
        QCOMPARE(_style->pixelMetric(QStyle::PM_IndicatorWidth), _style->baseStyle()->pixelMetric(QStyle::PM_IndicatorWidth));

        // The round button is as large as a tool button with that icon.
        QStyleOptionButton option;
        option.iconSize = QSize(16, 16);
        QStyleOptionToolButton toolOption;
        toolOption.iconSize = QSize(16, 16);
        QCOMPARE(_style->sizeFromContents(RoundButtonContents, &option, QSize(16, 16), nullptr),
            _style->baseStyle()->sizeFromContents(QStyle::CT_ToolButton, &option, QSize(16, 16), nullptr));
    }

    // Buttons and check boxes get hover events, so that the hovered colours show.
    void polishTurnsOnHover()
    {
        QPushButton button;
        QCheckBox checkBox;
        QLabel label;
        // ensurePolished runs the style's polish on each widget without showing it.
        for (QWidget *widget : std::initializer_list<QWidget *>{ &button, &checkBox, &label }) {
            widget->ensurePolished();
        }
        QVERIFY(button.testAttribute(Qt::WA_Hover));
        QVERIFY(checkBox.testAttribute(Qt::WA_Hover));
        // The label stays without hover, so polish turns it on only for the widget types that need
        // hovered colours.
        QVERIFY(!label.testAttribute(Qt::WA_Hover));
    }

    // The round button: a circle in the scheme's colours with the icon tinted for the state.
    void roundButton_data()
    {
        QTest::addColumn<const StateRow *>("state");
        QTest::addColumn<bool>("dark");
        for (const StateRow &state : stateRows) {
            for (const bool dark : { false, true }) {
                QTest::addRow("%s %s", state.name, dark ? "dark" : "light") << &state << dark;
            }
        }
    }

    void roundButton()
    {
        QFETCH(const StateRow *, state);
        QFETCH(bool, dark);
        QVERIFY(GuiTest::useDarkMode(dark));
        QWidget widget;
        // The property on the widget passed to drawControl selects MoreOptions, whose colours the
        // checks below use.
        widget.setProperty("buttonStyle", QVariant::fromValue(MoreOptions));
        const ButtonStyle &colors = MoreOptionsButtonStyle::instance();

        QStyleOptionButton option;
        option.rect = QRect(0, 0, 40, 40);
        option.state = state->state;
        // An opaque square in a colour no scheme uses, so the centre pixel matches only if the
        // style tinted the icon.
        option.icon = QIcon(squarePixmap(12, QColor(0x12, 0x34, 0x56)));
        option.iconSize = QSize(12, 12);
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        _style->drawControl(RoundButtonElement, &option, &painter, &widget);
        painter.end();

        // The centre of the 40 x 40 circle lies on the 12 x 12 icon, while (20, 6) lies inside the
        // circle but above the icon.
        QCOMPARE(image.pixelColor(20, 20), QColor((colors.*state->icon)()));
        QCOMPARE(image.pixelColor(20, 6), QColor((colors.*state->background)()));
        // A circle: the corners stay clear.
        QCOMPARE(image.pixelColor(2, 2).alpha(), 0);
        QCOMPARE(image.pixelColor(37, 37).alpha(), 0);
    }

    void iconTint()
    {
        const RoundButtonPainter painter;
        QIcon icon;
        for (const QSize &size : { QSize(16, 16), QSize(32, 20), QSize(32, 40), QSize(24, 24) }) {
            QPixmap pixmap(size);
            pixmap.fill(Qt::black);
            icon.addPixmap(pixmap);
        }
        QCOMPARE(painter.largestIconSize(icon), QSize(32, 20));
        // A null icon has no sizes and gives an invalid QSize.
        QCOMPARE(painter.largestIconSize(QIcon()), QSize());

        QImage source(2, 1, QImage::Format_ARGB32);
        source.setPixelColor(0, 0, QColor(255, 0, 0, 255));
        source.setPixelColor(1, 0, QColor(0, 255, 0, 102));
        // The tint replaces each pixel's colour and keeps its alpha. Opaque red becomes exactly
        // #112233, and the green at alpha 102 keeps alpha 102 and takes the tint within rounding.
        const QImage tinted = painter.tintPixmap(QPixmap::fromImage(source), QColor(0x11, 0x22, 0x33)).toImage();
        QCOMPARE(tinted.pixelColor(0, 0), QColor(0x11, 0x22, 0x33));
        QCOMPARE(tinted.pixelColor(1, 0).alpha(), 102);
        QVERIFY(distance(tinted.pixelColor(1, 0), QColor(0x11, 0x22, 0x33)) <= 2);

        // An icon without sizes gives an empty icon, quietly.
        QStyleOptionButton option;
        option.state = QStyle::State_Enabled;
        // From here on, any warning fails the test, so colorizeIcon must stay silent.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        // option.icon is default-constructed and null, and no widget is given.
        painter.colorizeIcon(option, nullptr);
        QVERIFY(option.icon.isNull());
    }

    void checkIndicator_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("dark");
        for (const bool dark : { false, true }) {
            const char *mode = dark ? "dark" : "light";
            for (const int side : { 16, 32 }) {
                QTest::addRow("%d unchecked %s", side, mode) << side << int(QStyle::State_Enabled | QStyle::State_Off) << dark;
                QTest::addRow("%d checked %s", side, mode) << side << int(QStyle::State_Enabled | QStyle::State_On) << dark;
                QTest::addRow("%d partial %s", side, mode) << side << int(QStyle::State_Enabled | QStyle::State_NoChange) << dark;
            }
            // Rows without State_Enabled stand for disabled boxes and are tested at 16 pixels
            // only.
            QTest::addRow("disabled checked %s", mode) << 16 << int(QStyle::State_On) << dark;
            QTest::addRow("disabled unchecked %s", mode) << 16 << int(QStyle::State_Off) << dark;
        }
    }

    // The brand's check box: an outlined box, filled in the primary colour with a white tick or
    // bar when checked, at half opacity when disabled.
    void checkIndicator()
    {
        QFETCH(int, side);
        QFETCH(int, state);
        QFETCH(bool, dark);
        QVERIFY(GuiTest::useDarkMode(dark));
        const OstrivaTheme theme;
        const auto flags = QStyle::State(state);
        const bool enabled = flags.testFlag(QStyle::State_Enabled);

        // Both primitives must draw the same box, so every check below runs for each of them.
        for (const auto element : { QStyle::PE_IndicatorCheckBox, QStyle::PE_IndicatorItemViewItemCheck }) {
            QStyleOptionButton option;
            option.rect = QRect(0, 0, side, side);
            option.state = flags;
            QImage image(side, side, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            _style->drawPrimitive(element, &option, &painter, nullptr);
            painter.end();

            // Disabled, fill and strokes are each drawn at half opacity, so only pixels of the
            // fill alone show the box's own colour at alpha one half.
            enum Coverage { FillOnly, Stroke };
            auto expect = [&](QPointF point, const QString &color, Coverage coverage = FillOnly, int tolerance = 2) {
                if (!enabled && coverage == Stroke) {
                    return;
                }
                // Flooring maps a fractional point to the pixel that contains it.
                const QPoint at(qFloor(point.x()), qFloor(point.y()));
                const QColor pixel = image.pixelColor(at);
                // Each checked pixel must be opaque when enabled and about half transparent, 128
                // within 1, when disabled.
                QVERIFY2(qAbs(pixel.alpha() - (enabled ? 255 : 128)) <= 1, qPrintable(QStringLiteral("alpha %1").arg(pixel.alpha())));
                QVERIFY2(distance(pixel, QColor(color)) <= tolerance,
                    qPrintable(QStringLiteral("(%1, %2) is %3, not %4").arg(at.x()).arg(at.y()).arg(pixel.name(), color)));
            };
            // The box lies half a pixel inside the rectangle.
            const QRectF r(0.5, 0.5, side - 1, side - 1);
            // c is the middle pixel: 8 for a 16-pixel box and 16 for a 32-pixel box.
            const int c = side / 2;
            if (flags.testFlag(QStyle::State_Off)) {
                expect(QPointF(c, c), theme.dialogBackgroundColor());
                // A border r.height / 10 wide (at least 1) on the box's edge.
                expect(QPointF(0, c), theme.secondaryButtonBorderColor(), Stroke);
                expect(QPointF(c, side - 1), theme.secondaryButtonBorderColor(), Stroke);
                if (side == 32) {
                    expect(QPointF(1, c), theme.secondaryButtonBorderColor(), Stroke);
                }
                // At 32 the border is 3.1 wide, centred on x = 0.5, so it reaches about x = 2.05
                // and the first clean fill pixel is 3. At 16 it is 1.5 wide and reaches 1.25, so
                // the first clean pixel is 2.
                expect(QPointF(side == 32 ? 3 : 2, c), theme.dialogBackgroundColor());
            } else if (flags.testFlag(QStyle::State_NoChange)) {
                // A bar r.height / 7 wide (at least 2) across the middle.
                const int width = qMax(2, qRound(r.height() / 7));
                // At 16, r.height is 15 and 15 / 7 rounds to 2, so rows 7 and 8 are checked. At
                // 32, 31 / 7 rounds to 4, so rows 14 to 17 are checked.
                for (int y = c - width / 2; y < c + width / 2; ++y) {
                    expect(QPointF(c, y), theme.checkboxCheckmarkColor(), Stroke);
                }
                // Just outside the bar on both sides, and at the left edge, the box's primary fill
                // shows.
                expect(QPointF(c, c - width / 2 - 2), theme.primaryButtonColor());
                expect(QPointF(c, c + width / 2 + 1), theme.primaryButtonColor());
                expect(QPointF(1, c), theme.primaryButtonColor());
            } else {
                expect(QPointF(1, c), theme.primaryButtonColor());
                // The tick runs from start down to corner and up to end, each point placed as a
                // fraction of r's width and height.
                const QPointF start(r.left() + 0.22 * r.width(), r.center().y());
                const QPointF corner(r.left() + 0.42 * r.width(), r.bottom() - 0.22 * r.height());
                const QPointF end(r.right() - 0.2 * r.width(), r.top() + 0.25 * r.height());
                // On the tick's strokes (the pixel's coverage varies a little).
                expect((start + corner) / 2, theme.checkboxCheckmarkColor(), Stroke, 48);
                expect((corner + end) / 2, theme.checkboxCheckmarkColor(), Stroke, 48);
                // Inside the tick's angle the box colour goes on.
                expect((start + corner + end) / 3, theme.primaryButtonColor(), Stroke, 8);
            }
        }
    }

    // A check box widget draws its box through the application style.
    void checkBoxWidget()
    {
        QCheckBox checkBox(QStringLiteral("Keep"));
        checkBox.setChecked(true);
        checkBox.resize(checkBox.sizeHint());
        QImage image(checkBox.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        checkBox.render(&image);
        const QColor primary(OstrivaTheme().primaryButtonColor());
        // The box is checked, so its primary fill must appear somewhere, and one exactly matching
        // pixel is enough.
        bool found = false;
        for (int y = 0; y < image.height() && !found; ++y) {
            for (int x = 0; x < image.width() && !found; ++x) {
                found = image.pixelColor(x, y) == primary;
            }
        }
        QVERIFY(found);
    }

private:
    QImage paintButton(QPushButton &button, QStyle::State state, const QString &text) const
    {
        QStyleOptionButton option;
        // initFrom copies the button's palette, font metrics and direction, and then state and
        // rect are overwritten, so the row rather than the widget decides them.
        option.initFrom(&button);
        option.state = state;
        option.rect = QRect(0, 0, 120, 40);
        option.text = text;
        // A palette whose text colour no state uses, to show that the style chooses the colour.
        option.palette.setColor(QPalette::ButtonText, Qt::magenta);
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(button.font());
        // Passing the button lets the style read its buttonStyle property to choose the scheme.
        _style->drawControl(QStyle::CE_PushButton, &option, &painter, &button);
        painter.end();
        return image;
    }
};

QTEST_MAIN(TestWynStyle)
#include "test_wynstyle.moc"
