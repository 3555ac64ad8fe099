/*
 * Checks the theme classes by comparing each getter against the tables of expected values below.
 * Each table row holds a getter's name, a function that calls it through a `BaseTheme` reference,
 * and the expected result in the light and the dark look. The data-driven test slots turn every
 * row into a Qt Test row, so one check runs once per getter. `init` puts the light look back
 * before every test, so a test that leaves the dark look on cannot change the next one. Further
 * slots check the icon path forms, the coloured-icon URLs, values built from other overridable
 * values, the properties QML reads through the meta-object, and the change signal sent on a switch
 * of look.
 */
#include "theme/basetheme.h"
#include "colorscheme.h"
#include "theme/ostrivatheme.h"

#include <QFile>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTest>

using namespace TWC;

namespace {

// Made before the application exists, as the program's per-file instances are; the second one
// is only ever seen by QML.
OstrivaTheme earlyTheme;
// Registered as the QML singleton in `qmlBindingFollowsTheMode`. QML keeps only a pointer to a
// registered singleton instance, so it must live for the whole run; being a namespace-scope static
// makes sure of that.
OstrivaTheme earlyQmlTheme;

// The defaults of the base class; the header logo is the one value it leaves to a brand.
class DefaultTheme : public BaseTheme
{
public:
    // `otherRows` expects `wynHeaderLogoIconThemed` to give this same name in both looks for this
    // theme. So the defaults' themed logo comes back to this value rather than to a dark variant.
    QString wynHeaderLogoIcon() const override { return QStringLiteral("logo.svg"); }
};

// Overrides the values that other values are made from.
class DerivedValuesTheme : public DefaultTheme
{
public:
    // The marker puts the context into the result, so a test can see which context reached the
    // prefix. `derivedValuesFollowOverrides` expects `quitIcon()` to give
    // "prefix(qml):wyn/variant/wyn-accountQuit.svg". That result is prefix, then "wyn/", then
    // `iconSubfolder()`, then the file name.
    QString themePathPrefix(const QString &context) const override { return QStringLiteral("prefix(%1):").arg(context); }
    QString iconSubfolder() const override { return QStringLiteral("variant/"); }
    QString fontFamily() const override { return QStringLiteral("Test Sans"); }
    int fontPixelSize() const override { return 18; }
    int largeFontPixelSize() const override { return 21; }
    int titleFontPixelSize() const override { return 30; }
    // `derivedValuesFollowOverrides` expects `font().weight()` to be `QFont::Light`, so `font()`
    // must read this virtual getter. A fixed weight would fail the check.
    int fontWeightNormalValue() const override { return QFont::Light; }
};

enum class Form { Context, Qml, Widget };

// One icon getter with the form of path it gives and the artwork file it names.
struct IconRow
{
    // The getter's name. It is also used as the Qt Test row name, so a failure names the getter.
    const char *getter;
    // Called with the context, or without an argument when the context is null.
    QString (*path)(const BaseTheme &, const QString *);
    // Chooses which expected path `iconPaths` compares against, and whether the context calls are
    // tried at all.
    Form form;
    // File name below "client/theme/wyn/". Both the URL and the file path are built from it.
    const char *file;
};

// The rows that `iconPaths` turns into one test each. Only rows marked `Context` call the getter
// with a context; the others ignore the pointer they are given.
const IconRow iconRows[] = {
    { .getter = "avatarIcon", .path = [](const BaseTheme &t, const QString *c) { return c ? t.avatarIcon(*c) : t.avatarIcon(); }, .form = Form::Context, .file = "wyn-settingsAvatar.svg" },
    { .getter = "settingsAvatarRoundIcon", .path = [](const BaseTheme &t, const QString *) { return t.settingsAvatarRoundIcon(); }, .form = Form::Widget, .file = "wyn-settingsAvatarRound.svg" },
    { .getter = "folderIcon", .path = [](const BaseTheme &t, const QString *c) { return c ? t.folderIcon(*c) : t.folderIcon(); }, .form = Form::Context, .file = "wyn-folderIcon.svg" },
    { .getter = "syncArrowsIcon", .path = [](const BaseTheme &t, const QString *) { return t.syncArrowsIcon(); }, .form = Form::Widget, .file = "wyn-syncArrows.svg" },
    { .getter = "questionMarkIcon", .path = [](const BaseTheme &t, const QString *) { return t.questionMarkIcon(); }, .form = Form::Widget, .file = "wyn-questionMark.svg" },
    { .getter = "addLiveBackupIcon", .path = [](const BaseTheme &t, const QString *) { return t.addLiveBackupIcon(); }, .form = Form::Widget, .file = "wyn-addlivebackup.svg" },
    { .getter = "websiteIcon", .path = [](const BaseTheme &t, const QString *c) { return c ? t.websiteIcon(*c) : t.websiteIcon(); }, .form = Form::Context, .file = "wyn-website.svg" },
    { .getter = "moreIcon", .path = [](const BaseTheme &t, const QString *) { return t.moreIcon(); }, .form = Form::Qml, .file = "wyn-more.svg" },
    { .getter = "moreHoverIcon", .path = [](const BaseTheme &t, const QString *) { return t.moreHoverIcon(); }, .form = Form::Qml, .file = "wyn-more-hover.svg" },
    { .getter = "plusIcon", .path = [](const BaseTheme &t, const QString *c) { return c ? t.plusIcon(*c) : t.plusIcon(); }, .form = Form::Context, .file = "wyn-darkPlus.svg" },
    { .getter = "lightPlusIcon", .path = [](const BaseTheme &t, const QString *) { return t.lightPlusIcon(); }, .form = Form::Qml, .file = "wyn-lightPlus.svg" },
    { .getter = "quitIcon", .path = [](const BaseTheme &t, const QString *) { return t.quitIcon(); }, .form = Form::Qml, .file = "wyn-accountQuit.svg" },
    { .getter = "resumeIcon", .path = [](const BaseTheme &t, const QString *) { return t.resumeIcon(); }, .form = Form::Qml, .file = "wyn-accountResume.svg" },
    { .getter = "pauseIcon", .path = [](const BaseTheme &t, const QString *) { return t.pauseIcon(); }, .form = Form::Qml, .file = "wyn-accountPause.svg" },
    { .getter = "settingsIcon", .path = [](const BaseTheme &t, const QString *c) { return c ? t.settingsIcon(*c) : t.settingsIcon(); }, .form = Form::Context, .file = "wyn-settings.svg" },
    { .getter = "logoutIcon", .path = [](const BaseTheme &t, const QString *) { return t.logoutIcon(); }, .form = Form::Qml, .file = "wyn-accountLogout.svg" },
    { .getter = "deleteIcon", .path = [](const BaseTheme &t, const QString *) { return t.deleteIcon(); }, .form = Form::Qml, .file = "wyn-accountDelete.svg" },
    { .getter = "activityDeleteIcon", .path = [](const BaseTheme &t, const QString *) { return t.activityDeleteIcon(); }, .form = Form::Qml, .file = "wyn-activityDelete.svg" },
    { .getter = "refreshIcon", .path = [](const BaseTheme &t, const QString *) { return t.refreshIcon(); }, .form = Form::Qml, .file = "wyn-refresh.svg" },
    { .getter = "infoIcon", .path = [](const BaseTheme &t, const QString *) { return t.infoIcon(); }, .form = Form::Qml, .file = "wyn-info.svg" },
    { .getter = "clipboardIcon", .path = [](const BaseTheme &t, const QString *) { return t.clipboardIcon(); }, .form = Form::Qml, .file = "wyn-clipboard.svg" },
    { .getter = "lightClipboardIcon", .path = [](const BaseTheme &t, const QString *) { return t.lightClipboardIcon(); }, .form = Form::Qml, .file = "wyn-lightClipboard.svg" },
    { .getter = "chevronIcon", .path = [](const BaseTheme &t, const QString *) { return t.chevronIcon(); }, .form = Form::Qml, .file = "wyn-chevron.svg" },
    { .getter = "syncSuccessIcon", .path = [](const BaseTheme &t, const QString *c) { return c ? t.syncSuccessIcon(*c) : t.syncSuccessIcon(); }, .form = Form::Context, .file = "wyn-syncstate-success.svg" },
    { .getter = "syncErrorIcon", .path = [](const BaseTheme &t, const QString *c) { return c ? t.syncErrorIcon(*c) : t.syncErrorIcon(); }, .form = Form::Context, .file = "wyn-syncstate-error.svg" },
    { .getter = "syncPausedIcon", .path = [](const BaseTheme &t, const QString *c) { return c ? t.syncPausedIcon(*c) : t.syncPausedIcon(); }, .form = Form::Context, .file = "wyn-syncstate-paused.svg" },
    { .getter = "syncWarningIcon", .path = [](const BaseTheme &t, const QString *c) { return c ? t.syncWarningIcon(*c) : t.syncWarningIcon(); }, .form = Form::Context, .file = "wyn-syncstate-warning.svg" },
    { .getter = "syncingIcon", .path = [](const BaseTheme &t, const QString *c) { return c ? t.syncingIcon(*c) : t.syncingIcon(); }, .form = Form::Context, .file = "wyn-syncstate-syncing.svg" },
    { .getter = "syncOfflineIcon", .path = [](const BaseTheme &t, const QString *c) { return c ? t.syncOfflineIcon(*c) : t.syncOfflineIcon(); }, .form = Form::Context, .file = "wyn-state-offline.svg" },
    { .getter = "snackbarErrorIcon", .path = [](const BaseTheme &t, const QString *) { return t.snackbarErrorIcon(); }, .form = Form::Qml, .file = "wyn-snackbar-error.svg" },
    { .getter = "activityIcon", .path = [](const BaseTheme &t, const QString *) { return t.activityIcon(); }, .form = Form::Qml, .file = "wyn-activity.svg" },
};

// Wraps a getter in a capture-less lambda that returns a `QVariant`, so string and integer getters
// fit one row type. The expected values are written in the getter's own type: `checkBoxMarginLeft`
// as the string "8", `iconPixelSize` as the integer 24.
#define GETTER(name) [](const BaseTheme &t) { return QVariant(t.name()); }

// One value getter with its expected result in each look. `valuesInBothModes` reads `light`, then
// `dark`, then `light` again.
struct ValueRow
{
    const char *getter;
    QVariant (*value)(const BaseTheme &);
    // Expected result after `GuiTest::useDarkMode(true)`.
    QVariant dark;
    QVariant light;
};

// Expected colours for `DefaultTheme`. With the brand theme, `expectedRow` uses the `brandRows`
// entry of the same getter where there is one, and otherwise this row. Rows whose two values
// match, such as `whiteColor`, are expected to stay the same when the look switches.
const ValueRow colorRows[] = {
    { .getter = "fontColor", .value = GETTER(fontColor), .dark = QStringLiteral("#D6E4F5"), .light = QStringLiteral("#000000") },
    { .getter = "headingFontColor", .value = GETTER(headingFontColor), .dark = QStringLiteral("#5FA8E0"), .light = QStringLiteral("#104996") },
    { .getter = "mutedFontColor", .value = GETTER(mutedFontColor), .dark = QStringLiteral("#A8B4C6"), .light = QStringLiteral("#97A3B4") },
    { .getter = "descriptionFontColor", .value = GETTER(descriptionFontColor), .dark = QStringLiteral("#D6D6D6"), .light = QStringLiteral("#616161") },
    { .getter = "disabledFontColor", .value = GETTER(disabledFontColor), .dark = QStringLiteral("#8A8A8A"), .light = QStringLiteral("#BDBDBD") },
    { .getter = "trayFontColor", .value = GETTER(trayFontColor), .dark = QStringLiteral("#D6E4F5"), .light = QStringLiteral("#001B41") },
    { .getter = "trayBorderColor", .value = GETTER(trayBorderColor), .dark = QStringLiteral("#3A3D42"), .light = QStringLiteral("#D7D7D7") },
    { .getter = "trayInputFieldBorderColor", .value = GETTER(trayInputFieldBorderColor), .dark = QStringLiteral("#718095"), .light = QStringLiteral("#718095") },
    { .getter = "linkColor", .value = GETTER(linkColor), .dark = QStringLiteral("#5FA8E0"), .light = QStringLiteral("#02306A") },
    { .getter = "highlightColor", .value = GETTER(highlightColor), .dark = QStringLiteral("#5FA8E0"), .light = QStringLiteral("#308cc6") },
    { .getter = "progressBarColor", .value = GETTER(progressBarColor), .dark = QStringLiteral("#4FB6F0"), .light = QStringLiteral("#359ada") },
    { .getter = "primaryButtonColor", .value = GETTER(primaryButtonColor), .dark = QStringLiteral("#3D6BB0"), .light = QStringLiteral("#0F6CBD") },
    { .getter = "secondaryButtonColor", .value = GETTER(secondaryButtonColor), .dark = QStringLiteral("#2A2E35"), .light = QStringLiteral("#FFFFFF") },
    { .getter = "secondaryButtonBorderColor", .value = GETTER(secondaryButtonBorderColor), .dark = QStringLiteral("#3D6BB0"), .light = QStringLiteral("#D1D1D1") },
    { .getter = "disabledButtonColor", .value = GETTER(disabledButtonColor), .dark = QStringLiteral("#33363C"), .light = QStringLiteral("#F0F0F0") },
    { .getter = "primaryButtonHoveredColor", .value = GETTER(primaryButtonHoveredColor), .dark = QStringLiteral("#4B7CC4"), .light = QStringLiteral("#115EA3") },
    { .getter = "secondaryButtonHoveredColor", .value = GETTER(secondaryButtonHoveredColor), .dark = QStringLiteral("#343841"), .light = QStringLiteral("#F5F5F5") },
    { .getter = "primaryButtonPressedColor", .value = GETTER(primaryButtonPressedColor), .dark = QStringLiteral("#2A4D82"), .light = QStringLiteral("#0C3B5E") },
    { .getter = "secondaryButtonPressedColor", .value = GETTER(secondaryButtonPressedColor), .dark = QStringLiteral("#3D424D"), .light = QStringLiteral("#E0E0E0") },
    { .getter = "primaryButtonFocusBorderColor", .value = GETTER(primaryButtonFocusBorderColor), .dark = QStringLiteral("#FFFFFF"), .light = QStringLiteral("#000000") },
    { .getter = "secondaryButtonFocusBorderColor", .value = GETTER(secondaryButtonFocusBorderColor), .dark = QStringLiteral("#FFFFFF"), .light = QStringLiteral("#000000") },
    { .getter = "disabledButtonTextColor", .value = GETTER(disabledButtonTextColor), .dark = QStringLiteral("#5A5D63"), .light = QStringLiteral("#BDBDBD") },
    { .getter = "pillButtonPrimaryColor", .value = GETTER(pillButtonPrimaryColor), .dark = QStringLiteral("#3D6BB0"), .light = QStringLiteral("#0B2A63") },
    { .getter = "pillButtonSecondaryColor", .value = GETTER(pillButtonSecondaryColor), .dark = QStringLiteral("#2A2E35"), .light = QStringLiteral("#FFFFFF") },
    { .getter = "pillButtonBorderColor", .value = GETTER(pillButtonBorderColor), .dark = QStringLiteral("#3D6BB0"), .light = QStringLiteral("#0B2A63") },
    { .getter = "clipboardBackgroundColor", .value = GETTER(clipboardBackgroundColor), .dark = QStringLiteral("transparent"), .light = QStringLiteral("transparent") },
    { .getter = "whiteColor", .value = GETTER(whiteColor), .dark = QStringLiteral("#FFFFFF"), .light = QStringLiteral("#FFFFFF") },
    { .getter = "blackColor", .value = GETTER(blackColor), .dark = QStringLiteral("#000000"), .light = QStringLiteral("#000000") },
    { .getter = "dialogBackgroundColor", .value = GETTER(dialogBackgroundColor), .dark = QStringLiteral("#1E2126"), .light = QStringLiteral("#FFFFFF") },
    { .getter = "checkboxCheckmarkColor", .value = GETTER(checkboxCheckmarkColor), .dark = QStringLiteral("#FFFFFF"), .light = QStringLiteral("#FFFFFF") },
    { .getter = "trayBackgroundColor", .value = GETTER(trayBackgroundColor), .dark = QStringLiteral("#1E2126"), .light = QStringLiteral("#FFFFFF") },
    { .getter = "borderColor", .value = GETTER(borderColor), .dark = QStringLiteral("#5B7699"), .light = QStringLiteral("#2E4360") },
    { .getter = "menuItemFontColor", .value = GETTER(menuItemFontColor), .dark = QStringLiteral("#D6E4F5"), .light = QStringLiteral("#001B41") },
    { .getter = "menuItemPressedFontColor", .value = GETTER(menuItemPressedFontColor), .dark = QStringLiteral("#D6E4F5"), .light = QStringLiteral("#001B41") },
    { .getter = "iconDarkColor", .value = GETTER(iconDarkColor), .dark = QStringLiteral("#D6E4F5"), .light = QStringLiteral("#001B41") },
    { .getter = "menuItemSelectedColor", .value = GETTER(menuItemSelectedColor), .dark = QStringLiteral("#333844"), .light = QStringLiteral("#F4F7FA") },
    { .getter = "headerBannerColor", .value = GETTER(headerBannerColor), .dark = QStringLiteral("#333844"), .light = QStringLiteral("#F4F7FA") },
    { .getter = "menuItemPressedColor", .value = GETTER(menuItemPressedColor), .dark = QStringLiteral("#333844"), .light = QStringLiteral("#F4F7FA") },
    { .getter = "menuBorderRadius", .value = GETTER(menuBorderRadius), .dark = QStringLiteral("16px"), .light = QStringLiteral("16px") },
    { .getter = "buttonIconColor", .value = GETTER(buttonIconColor), .dark = QStringLiteral("#5FA8E0"), .light = QStringLiteral("#1474C4") },
    { .getter = "inverseFontColor", .value = GETTER(inverseFontColor), .dark = QStringLiteral("#0B2A63"), .light = QStringLiteral("#FFFFFF") },
    { .getter = "buttonPressedColor", .value = GETTER(buttonPressedColor), .dark = QStringLiteral("#123B85"), .light = QStringLiteral("#0B2A63") },
    { .getter = "buttonHoveredColor", .value = GETTER(buttonHoveredColor), .dark = QStringLiteral("#5FA8E0"), .light = QStringLiteral("#1474C4") },
    { .getter = "toolButtonHoveredColor", .value = GETTER(toolButtonHoveredColor), .dark = QStringLiteral("#233240"), .light = QStringLiteral("#DBEDF8") },
    { .getter = "toolButtonPressedColor", .value = GETTER(toolButtonPressedColor), .dark = QStringLiteral("#2C4A63"), .light = QStringLiteral("#95CAEB") },
    { .getter = "errorColor", .value = GETTER(errorColor), .dark = QStringLiteral("#B25C63"), .light = QStringLiteral("#EEACB2") },
    { .getter = "trayErrorBorderColor", .value = GETTER(trayErrorBorderColor), .dark = QStringLiteral("#FF6B61"), .light = QStringLiteral("#F50C00") },
    { .getter = "trayErrorTextColor", .value = GETTER(trayErrorTextColor), .dark = QStringLiteral("#FF8A80"), .light = QStringLiteral("#C80A00") },
    { .getter = "warningColor", .value = GETTER(warningColor), .dark = QStringLiteral("#C98F5E"), .light = QStringLiteral("#F4BFAB") },
    { .getter = "successColor", .value = GETTER(successColor), .dark = QStringLiteral("#5FA86A"), .light = QStringLiteral("#9FD89F") },
    { .getter = "infoColor", .value = GETTER(infoColor), .dark = QStringLiteral("#4DD9F0"), .light = QStringLiteral("#11C7E6") },
    { .getter = "infoBackgroundColor", .value = GETTER(infoBackgroundColor), .dark = QStringLiteral("#242A33"), .light = QStringLiteral("#e5f3ff") },
};

// Sizes, fonts and other values that are expected to be the same in both looks. Several sizes
// appear twice, once as an integer (`fontPixelSize` 16) and once as a CSS string (`fontSize`
// "16px"). `derivedValuesFollowOverrides` shows that the string is built from the integer.
const ValueRow otherRows[] = {
    { .getter = "iconSubfolder", .value = GETTER(iconSubfolder), .dark = QString(), .light = QString() },
    { .getter = "addFolderButtonHeight", .value = GETTER(addFolderButtonHeight), .dark = 32, .light = 32 },
    { .getter = "toolButtonBorderRadius", .value = GETTER(toolButtonBorderRadius), .dark = QStringLiteral("8px"), .light = QStringLiteral("8px") },
    { .getter = "toolButtonPadding", .value = GETTER(toolButtonPadding), .dark = QStringLiteral("10px"), .light = QStringLiteral("10px") },
    { .getter = "iconPixelSize", .value = GETTER(iconPixelSize), .dark = 24, .light = 24 },
    { .getter = "borderRadius", .value = GETTER(borderRadius), .dark = QStringLiteral("4px"), .light = QStringLiteral("4px") },
    { .getter = "borderRadiusPixels", .value = GETTER(borderRadiusPixels), .dark = 4, .light = 4 },
    { .getter = "contentPadding", .value = GETTER(contentPadding), .dark = QStringLiteral("10px"), .light = QStringLiteral("10px") },
    { .getter = "checkBoxMarginLeft", .value = GETTER(checkBoxMarginLeft), .dark = QStringLiteral("8"), .light = QStringLiteral("8") },
    { .getter = "settingsDialogWidth", .value = GETTER(settingsDialogWidth), .dark = 740, .light = 740 },
    { .getter = "folderWizardWidth", .value = GETTER(folderWizardWidth), .dark = 576, .light = 576 },
    { .getter = "folderWizardHeight", .value = GETTER(folderWizardHeight), .dark = 704, .light = 704 },
    { .getter = "slideShowSpacing", .value = GETTER(slideShowSpacing), .dark = 45, .light = 45 },
    { .getter = "fontFamily", .value = GETTER(fontFamily), .dark = QStringLiteral("Open Sans"), .light = QStringLiteral("Open Sans") },
    { .getter = "menuFontFamily", .value = GETTER(menuFontFamily), .dark = QStringLiteral("Open Sans"), .light = QStringLiteral("Open Sans") },
    { .getter = "smallFontSize", .value = GETTER(smallFontSize), .dark = QStringLiteral("14px"), .light = QStringLiteral("14px") },
    { .getter = "fontPixelSize", .value = GETTER(fontPixelSize), .dark = 16, .light = 16 },
    { .getter = "fontSize", .value = GETTER(fontSize), .dark = QStringLiteral("16px"), .light = QStringLiteral("16px") },
    { .getter = "largeFontPixelSize", .value = GETTER(largeFontPixelSize), .dark = 20, .light = 20 },
    { .getter = "largeFontSize", .value = GETTER(largeFontSize), .dark = QStringLiteral("20px"), .light = QStringLiteral("20px") },
    { .getter = "titleFontPixelSize", .value = GETTER(titleFontPixelSize), .dark = 24, .light = 24 },
    { .getter = "titleFontSize", .value = GETTER(titleFontSize), .dark = QStringLiteral("24px"), .light = QStringLiteral("24px") },
    { .getter = "headerFontSize", .value = GETTER(headerFontSize), .dark = QStringLiteral("28px"), .light = QStringLiteral("28px") },
    { .getter = "fontWeightNormal", .value = GETTER(fontWeightNormal), .dark = QStringLiteral("400"), .light = QStringLiteral("400") },
    { .getter = "headerFontWeight", .value = GETTER(headerFontWeight), .dark = QStringLiteral("400"), .light = QStringLiteral("400") },
    { .getter = "fontWeightMedium", .value = GETTER(fontWeightMedium), .dark = QStringLiteral("500"), .light = QStringLiteral("500") },
    { .getter = "fontWeightSemiBold", .value = GETTER(fontWeightSemiBold), .dark = QStringLiteral("600"), .light = QStringLiteral("600") },
    { .getter = "fontWeightSemiBoldValue", .value = GETTER(fontWeightSemiBoldValue), .dark = 600, .light = 600 },
    { .getter = "fontWeightNormalValue", .value = GETTER(fontWeightNormalValue), .dark = 400, .light = 400 },
    { .getter = "wynHeaderLogoIconThemed", .value = GETTER(wynHeaderLogoIconThemed), .dark = QStringLiteral("logo.svg"), .light = QStringLiteral("logo.svg") },
};

// Where the brand's theme differs from the defaults.
const ValueRow brandRows[] = {
    { .getter = "progressBarColor", .value = GETTER(progressBarColor), .dark = QStringLiteral("#009850"), .light = QStringLiteral("#009850") },
    { .getter = "iconDarkColor", .value = GETTER(iconDarkColor), .dark = QStringLiteral("#5FA8E0"), .light = QStringLiteral("#003D8F") },
    { .getter = "headerBannerColor", .value = GETTER(headerBannerColor), .dark = QStringLiteral("#1E2126"), .light = QStringLiteral("#FFFFFF") },
    { .getter = "buttonIconColor", .value = GETTER(buttonIconColor), .dark = QStringLiteral("#5FA8E0"), .light = QStringLiteral("#003D8F") },
    { .getter = "wynHeaderLogoIcon", .value = GETTER(wynHeaderLogoIcon),
        .dark = QStringLiteral("qrc:///client/theme/wyn/wyn-OSTRIVA-logo.svg"), .light = QStringLiteral("qrc:///client/theme/wyn/wyn-OSTRIVA-logo.svg") },
    { .getter = "wynHeaderLogoIconThemed", .value = GETTER(wynHeaderLogoIconThemed),
        .dark = QStringLiteral("qrc:///client/theme/wyn/wyn-OSTRIVA-logo-dark.svg"), .light = QStringLiteral("qrc:///client/theme/wyn/wyn-OSTRIVA-logo.svg") },
};

// `Notify` marks a property that has `themeColorsChanged` as its notify signal. `Constant` marks a
// property declared constant, with no notify signal.
enum Kind { Notify, Constant };

// One QML-visible property. `qmlProperties` checks these rows against the meta-object, index by
// index.
struct PropertyRow
{
    const char *name;
    // Selects both the expected `isConstant()` result and the expected notify signal.
    Kind kind;
    // The getter of the same name, with its default context where it takes one.
    QString (*getter)(const BaseTheme &);
};

// The properties QML reads, in the order of the meta-object.
const PropertyRow propertyRows[] = {
    { .name = "dialogBackgroundColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.dialogBackgroundColor(); } },
    { .name = "checkboxCheckmarkColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.checkboxCheckmarkColor(); } },
    { .name = "trayFontColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.trayFontColor(); } },
    { .name = "trayBorderColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.trayBorderColor(); } },
    { .name = "trayInputFieldBorderColor", .kind = Constant, .getter = [](const BaseTheme &t) { return t.trayInputFieldBorderColor(); } },
    { .name = "trayBackgroundColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.trayBackgroundColor(); } },
    { .name = "iconDarkColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.iconDarkColor(); } },
    { .name = "headerBannerColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.headerBannerColor(); } },
    { .name = "buttonIconColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.buttonIconColor(); } },
    { .name = "buttonHoveredColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.buttonHoveredColor(); } },
    { .name = "buttonPressedColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.buttonPressedColor(); } },
    { .name = "toolButtonHoveredColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.toolButtonHoveredColor(); } },
    { .name = "toolButtonPressedColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.toolButtonPressedColor(); } },
    { .name = "pillButtonPrimaryColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.pillButtonPrimaryColor(); } },
    { .name = "pillButtonSecondaryColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.pillButtonSecondaryColor(); } },
    { .name = "pillButtonBorderColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.pillButtonBorderColor(); } },
    { .name = "clipboardBackgroundColor", .kind = Constant, .getter = [](const BaseTheme &t) { return t.clipboardBackgroundColor(); } },
    { .name = "trayErrorBorderColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.trayErrorBorderColor(); } },
    { .name = "trayErrorTextColor", .kind = Notify, .getter = [](const BaseTheme &t) { return t.trayErrorTextColor(); } },
    { .name = "wynHeaderLogoIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.wynHeaderLogoIcon(); } },
    { .name = "wynHeaderLogoIconThemed", .kind = Notify, .getter = [](const BaseTheme &t) { return t.wynHeaderLogoIconThemed(); } },
    { .name = "websiteIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.websiteIcon(); } },
    { .name = "folderIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.folderIcon(); } },
    { .name = "moreIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.moreIcon(); } },
    { .name = "moreHoverIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.moreHoverIcon(); } },
    { .name = "avatarIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.avatarIcon(); } },
    { .name = "plusIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.plusIcon(); } },
    { .name = "lightPlusIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.lightPlusIcon(); } },
    { .name = "quitIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.quitIcon(); } },
    { .name = "resumeIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.resumeIcon(); } },
    { .name = "pauseIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.pauseIcon(); } },
    { .name = "settingsIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.settingsIcon(); } },
    { .name = "logoutIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.logoutIcon(); } },
    { .name = "deleteIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.deleteIcon(); } },
    { .name = "clipboardIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.clipboardIcon(); } },
    { .name = "lightClipboardIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.lightClipboardIcon(); } },
    { .name = "clipboardIconColored", .kind = Notify, .getter = [](const BaseTheme &t) { return t.clipboardIconColored(); } },
    { .name = "chevronIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.chevronIcon(); } },
    { .name = "syncSuccessIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.syncSuccessIcon(); } },
    { .name = "syncErrorIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.syncErrorIcon(); } },
    { .name = "syncOfflineIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.syncOfflineIcon(); } },
    { .name = "snackbarErrorIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.snackbarErrorIcon(); } },
    { .name = "activityIcon", .kind = Constant, .getter = [](const BaseTheme &t) { return t.activityIcon(); } },
};

// Where a row's value is expected: the brand's own value where it has one.
const ValueRow &expectedRow(const ValueRow &row, bool brand)
{
    // For the defaults the row always stands as given.
    if (brand) {
        for (const ValueRow &own : brandRows) {
            // Rows are matched by getter name, and the first match wins. A getter that `brandRows`
            // does not list keeps the default row, so `fontColor` is expected as
            // "#000000"/"#D6E4F5" for both themes.
            if (qstrcmp(own.getter, row.getter) == 0) {
                return own;
            }
        }
    }
    // The reference points into one of the namespace-scope arrays, so it stays valid after the
    // call returns.
    return row;
}

} // namespace

// Lets a row be passed as a Qt Test data column by pointer. The rows themselves stay in their
// static arrays.
Q_DECLARE_METATYPE(const ValueRow *)
Q_DECLARE_METATYPE(const IconRow *)

class TestBaseTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function. `clipboardIconFollowsTheMode` and
    // `qmlBindingFollowsTheMode` both end in the dark look.
    void init()
    {
        // Every test therefore starts from the light look, and the light values in the tables are
        // read without a switch first.
        QVERIFY(GuiTest::useDarkMode(false));
    }

    // Every colour, size and font value in both modes, for the defaults and for the brand.
    void valuesInBothModes_data()
    {
        // `brand` selects `OstrivaTheme` over `DefaultTheme` and turns on the `brandRows` lookup
        // in `expectedRow`.
        QTest::addColumn<bool>("brand");
        QTest::addColumn<const ValueRow *>("row");
        // Every colour row and every other row is tried for both themes. For the brand, most rows
        // expect the default value, which checks that the brand only differs where `brandRows`
        // says so.
        for (const bool brand : { false, true }) {
            const char *theme = brand ? "brand" : "default";
            for (const ValueRow &row : colorRows) {
                QTest::addRow("%s %s", theme, row.getter) << brand << &row;
            }
            for (const ValueRow &row : otherRows) {
                QTest::addRow("%s %s", theme, row.getter) << brand << &row;
            }
        }
        // Runs the brand's own rows as well, where `expectedRow` finds the row itself.
        // `wynHeaderLogoIcon` is in no other table, so it is checked only here.
        for (const ValueRow &row : brandRows) {
            QTest::addRow("brand own %s", row.getter) << true << &row;
        }
    }

    // Fresh theme objects are built for every row, so values read in earlier rows do not carry
    // over.
    void valuesInBothModes()
    {
        QFETCH(bool, brand);
        QFETCH(const ValueRow *, row);
        const DefaultTheme defaults;
        const OstrivaTheme ostriva;
        // The cast gives the conditional operator a common type. `OstrivaTheme` and `DefaultTheme`
        // are separate classes and neither converts to the other, so without the cast the
        // expression does not compile.
        const BaseTheme &theme = brand ? static_cast<const BaseTheme &>(ostriva) : defaults;
        // For example, the brand `progressBarColor` row gives the `brandRows` entry, "#009850" in
        // both looks, in place of "#359ada"/"#4FB6F0".
        const ValueRow &expected = expectedRow(*row, brand);

        // The values are read light, then dark, then light again. The last read fails if a getter
        // kept the dark value after the look switched back.
        QCOMPARE(row->value(theme), expected.light);
        // `useDarkMode` reports failure as false. The check stops the test there, so no dark value
        // is compared under the light look.
        QVERIFY(GuiTest::useDarkMode(true));
        QCOMPARE(row->value(theme), expected.dark);
        // Puts the light look back here too, so the last compare and the next row both start in
        // the light look.
        QVERIFY(GuiTest::useDarkMode(false));
        QCOMPARE(row->value(theme), expected.light);
    }

    // The three path forms: the context form picks the URL form only for exactly "qml".
    void iconPaths_data()
    {
        // Row names are the getter names, for example "folderIcon".
        QTest::addColumn<const IconRow *>("row");
        for (const IconRow &row : iconRows) {
            QTest::newRow(row.getter) << &row;
        }
    }

    // `OstrivaTheme` is used because its artwork must exist for the `QSvgRenderer` check; the
    // expected paths do not depend on the brand.
    void iconPaths()
    {
        QFETCH(const IconRow *, row);
        const OstrivaTheme theme;
        const QString url = QStringLiteral("qrc:///client/theme/wyn/") + QLatin1String(row->file);
        const QString file = QStringLiteral(":/client/theme/wyn/") + QLatin1String(row->file);

        // A null context pointer calls the getter without an argument. `Widget` getters then give
        // the file path, and `Context` and `Qml` getters give the URL. So the default context of a
        // context getter acts like "qml".
        QCOMPARE(row->path(theme, nullptr), row->form == Form::Widget ? file : url);
        // "QML" shows that the match is case-sensitive, and the empty string shows that no context
        // falls back to the file path. Only the exact lowercase "qml" gives the URL:
        // `folderIcon("tray")` gives ":/client/theme/wyn/wyn-folderIcon.svg".
        for (const QString &context : { QStringLiteral("qml"), QStringLiteral("tray"), QStringLiteral("qtwidget"), QStringLiteral("QML"), QString() }) {
            if (row->form == Form::Context) {
                // Getters of the other two forms take no context, so they are only checked by the
                // call above.
                QCOMPARE(row->path(theme, &context), context == QLatin1String("qml") ? url : file);
            }
        }
        // The artwork behind the name exists and draws.
        QVERIFY2(QSvgRenderer(file).isValid(), qPrintable(file));
        // Both forms name the same file.
        QCOMPARE(QUrl(url).path(), QUrl(QLatin1String("qrc") + file).path());
    }

    // Artwork that no getter in `iconRows` reaches, checked only for being in the resources and
    // drawable. The brand logo and its dark variant are also checked by the path the theme gives.
    void artworkUsedByName()
    {
        // These names are below ":/client/theme/". The last two are not in the "wyn" subfolder.
        for (const char *name : { "wyn/wyn-snackbar-success.svg", "wyn/wyn-snackbar-warning.svg", "wyn/wyn-file.svg", "wyn/wyn-OSTRIVA-logo.svg",
                 "wyn/wyn-OSTRIVA-logo-dark.svg", "lock-https.svg", "lock-broken.svg" }) {
            const QString file = QStringLiteral(":/client/theme/") + QLatin1String(name);
            QVERIFY2(QSvgRenderer(file).isValid(), qPrintable(file));
        }
        const OstrivaTheme theme;
        // The second name is built on a temporary copy, so `replace` does not touch the theme's
        // value. "wyn-OSTRIVA-logo.svg" becomes "wyn-OSTRIVA-logo-dark.svg", which is what
        // `brandRows` expects from `wynHeaderLogoIconThemed` in the dark look.
        for (const QString &url : { theme.wynHeaderLogoIcon(), QString(theme.wynHeaderLogoIcon()).replace(QLatin1String(".svg"), QLatin1String("-dark.svg")) }) {
            QVERIFY2(QFile::exists(QLatin1Char(':') + QUrl(url).path()), qPrintable(url));
        }
    }

    void coloredIcon_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("url");
        QTest::newRow("theme colour") << "wyn-activity.svg" << "#5FA8E0" << "image://svgimage-custom-color/wyn/wyn-activity.svg/#5FA8E0";
        QTest::newRow("no colour") << "x.svg" << "" << "image://svgimage-custom-color/wyn/x.svg/";
        QTest::newRow("colour as given") << "a.svg" << "red" << "image://svgimage-custom-color/wyn/a.svg/red";
    }

    // A temporary theme is enough, since the result depends only on the arguments and the icon
    // subfolder.
    void coloredIcon()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, color);
        QFETCH(QString, url);
        QCOMPARE(OstrivaTheme().coloredIcon(fileName, color), url);
    }

    // The test leaves the dark look on; `init` puts the light look back before the next test.
    void clipboardIconFollowsTheMode()
    {
        const OstrivaTheme theme;
        // The colour is chosen by the look, not given by the caller: "#001B41" in the light look
        // and "#FFFFFF" in the dark one.
        QCOMPARE(theme.clipboardIconColored(), QStringLiteral("image://svgimage-custom-color/wyn/wyn-clipboard.svg/#001B41"));
        QVERIFY(GuiTest::useDarkMode(true));
        QCOMPARE(theme.clipboardIconColored(), QStringLiteral("image://svgimage-custom-color/wyn/wyn-clipboard.svg/#FFFFFF"));
    }

    // Values made from other values read them through the virtual getters.
    void derivedValuesFollowOverrides()
    {
        // Every expected value in this test carries one of the override values, "prefix(",
        // "variant/", "Test Sans", 18, 21, 30 or `QFont::Light`. A getter that used a fixed value
        // in place of the virtual call would fail.
        const DerivedValuesTheme theme;
        // A `Qml`-form getter gives its path with the "qml" context passed to `themePathPrefix`.
        QCOMPARE(theme.quitIcon(), QStringLiteral("prefix(qml):wyn/variant/wyn-accountQuit.svg"));
        // A context getter passes its argument on to the prefix unchanged.
        QCOMPARE(theme.folderIcon(QStringLiteral("tray")), QStringLiteral("prefix(tray):wyn/variant/wyn-folderIcon.svg"));
        // A `Widget`-form getter still goes through the prefix and the subfolder; only the "qml"
        // context is ruled out. The exact prefix is therefore not compared.
        QVERIFY(theme.settingsAvatarRoundIcon().endsWith(QLatin1String(":wyn/variant/wyn-settingsAvatarRound.svg")));
        QVERIFY(!theme.settingsAvatarRoundIcon().startsWith(QLatin1String("prefix(qml)")));
        // `coloredIcon` puts the icon subfolder after "wyn/", unlike `clipboardIconColored` on the
        // next check.
        QCOMPARE(theme.coloredIcon(QStringLiteral("a.svg"), QStringLiteral("#123456")), QStringLiteral("image://svgimage-custom-color/wyn/variant/a.svg/#123456"));
        // The coloured clipboard icon names its file itself.
        QCOMPARE(theme.clipboardIconColored(), QStringLiteral("image://svgimage-custom-color/wyn/wyn-clipboard.svg/#001B41"));

        // Each CSS size is the overridden integer with "px" added: 18 gives "18px", 21 gives
        // "21px" and 30 gives "30px".
        QCOMPARE(theme.fontSize(), QStringLiteral("18px"));
        QCOMPARE(theme.largeFontSize(), QStringLiteral("21px"));
        QCOMPARE(theme.titleFontSize(), QStringLiteral("30px"));
        QCOMPARE(theme.menuFontFamily(), QStringLiteral("Test Sans"));
        // `font()` is built from `fontFamily()`, `fontPixelSize()` and `fontWeightNormalValue()`.
        // All three are overridden here and all three are checked.
        const QFont font = theme.font();
        QCOMPARE(font.family(), QStringLiteral("Test Sans"));
        QCOMPARE(font.pixelSize(), 18);
        QCOMPARE(font.weight(), QFont::Light);
    }

    // The default font values taken together as one `QFont`, with the pixel size set rather than
    // the point size.
    void applicationFont()
    {
        const QFont font = OstrivaTheme().font();
        QCOMPARE(font.family(), QStringLiteral("Open Sans"));
        QCOMPARE(font.pixelSize(), 16);
        // `otherRows` expects `fontWeightNormalValue` to be 400, which is the value of
        // `QFont::Normal` in Qt 6.
        QCOMPARE(font.weight(), QFont::Normal);
        QVERIFY(!font.italic());
    }

    // The arguments are family, size, weight and colour, in that order. Every declaration ends in
    // "; ", so the result has a trailing space.
    void fontStyleSheet_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("styleSheet");
        QTest::newRow("theme values") << QStringList{ "Open Sans", "16px", "400", "#000000" }
                                      << "font-family: Open Sans; font-size: 16px; font-weight: 400; color: #000000; ";
        // A value that looks like a place marker is not filled in again.
        QTest::newRow("marker in a value") << QStringList{ "A%2", "%4", "%1", "#fff" } << "font-family: A%2; font-size: %4; font-weight: %1; color: #fff; ";
    }

    // The four table entries are passed as separate arguments in the order of the data column.
    void fontStyleSheet()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, styleSheet);
        // For the second row, "A%2" stays "A%2" even though a second argument follows it.
        QCOMPARE(OstrivaTheme().fontStyleSheet(arguments[0], arguments[1], arguments[2], arguments[3]), styleSheet);
    }

    // The properties QML sees, in their order, with the right kind, and reading the getters.
    void qmlProperties()
    {
        // One object is read in both looks, so a property whose value is fixed when the object is
        // built would fail the dark round.
        const OstrivaTheme theme;
        const QMetaObject *meta = theme.metaObject();
        // The meta-object of an `OstrivaTheme` must be the one of `BaseTheme`. So the brand adds
        // no properties of its own, and the offset below counts only `BaseTheme`'s properties.
        QCOMPARE(meta->className(), "TWC::BaseTheme");
        // `propertyOffset()` skips the properties of the base classes, such as `objectName`. A
        // property added to `BaseTheme` without a row here fails this count.
        QCOMPARE(meta->propertyCount() - meta->propertyOffset(), int(std::size(propertyRows)));
        // The one notify signal that every `Notify` row must have.
        const QMetaMethod changed = QMetaMethod::fromSignal(&BaseTheme::themeColorsChanged);
        for (const bool dark : { false, true }) {
            QVERIFY(GuiTest::useDarkMode(dark));
            for (int i = 0; i < int(std::size(propertyRows)); ++i) {
                // The table order must match the meta-object order exactly, since the rows are
                // compared index by index.
                const QMetaProperty property = meta->property(meta->propertyOffset() + i);
                const PropertyRow &row = propertyRows[i];
                QCOMPARE(property.name(), row.name);
                // `Constant` rows must be constant and `Notify` rows must not be.
                QCOMPARE(property.isConstant(), row.kind == Constant);
                // A default-built `QMetaMethod` stands for "no notify signal", so `Constant` rows
                // must have none.
                QCOMPARE(property.notifySignal(), row.kind == Notify ? changed : QMetaMethod());
                QVERIFY(!property.isWritable());
                // The value read through the meta-object, as QML reads it, must equal the direct
                // getter call in both looks.
                QCOMPARE(property.read(&theme).toString(), row.getter(theme));
            }
        }
        // Checks that `coloredIcon` can be called by name through the meta-object, as the QML
        // binding below calls it.
        QString url;
        // `invokeMethod` takes a non-const object pointer, hence the cast. `Qt::DirectConnection`
        // runs the call on the spot, so `url` is filled when it returns.
        QVERIFY(QMetaObject::invokeMethod(const_cast<OstrivaTheme *>(&theme), "coloredIcon", Qt::DirectConnection, Q_RETURN_ARG(QString, url),
            Q_ARG(QString, QStringLiteral("a.svg")), Q_ARG(QString, QStringLiteral("#000000"))));
        QCOMPARE(url, QStringLiteral("image://svgimage-custom-color/wyn/a.svg/#000000"));
    }

    // Every instance, also one made before the application, reports a change of the mode once.
    void modeChangeNotifiesEveryInstance()
    {
        // Two instances made inside the test, next to `earlyTheme`, which was made before the
        // application existed.
        OstrivaTheme first;
        OstrivaTheme second;
        // The spies are attached before the switch, so each counts only the switches below.
        QSignalSpy earlySpy(&earlyTheme, &BaseTheme::themeColorsChanged);
        QSignalSpy firstSpy(&first, &BaseTheme::themeColorsChanged);
        QSignalSpy secondSpy(&second, &BaseTheme::themeColorsChanged);

        // Each instance, made early or late, must see the signal exactly once per switch.
        QVERIFY(GuiTest::useDarkMode(true));
        for (const QSignalSpy *spy : { &earlySpy, &firstSpy, &secondSpy }) {
            QCOMPARE(spy->count(), 1);
        }
        // Another dark palette changes no colour.
        QPalette palette = QApplication::palette();
        // A grey of 0x20 is a dark window colour. Each count must stand at 2 after both steps, one
        // per switch of look, so setting a dark palette while already dark must not add a signal.
        palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        QApplication::setPalette(palette);
        // Switching back to light must add exactly one more signal to each spy.
        QVERIFY(GuiTest::useDarkMode(false));
        for (const QSignalSpy *spy : { &earlySpy, &firstSpy, &secondSpy }) {
            QCOMPARE(spy->count(), 2);
        }
    }

    // QML reads the theme as the singleton "WLTheme" and reads a notifying value again after the
    // mode changed; the instance is one made before the application, as the tray's is.
    void qmlBindingFollowsTheMode()
    {
        // `earlyQmlTheme` is used so that this test's spies and switches do not touch
        // `earlyTheme`. The static instance stays valid as long as QML holds the pointer.
        qmlRegisterSingletonInstance("com.brennik.doduvozired.desktopclient", 1, 0, "WLTheme", &earlyQmlTheme);
        QQmlEngine engine;
        // A failed binding, such as an unknown property or a call on an undefined value, appears
        // as a warning. The final check requires none.
        QSignalSpy warnings(&engine, &QQmlEngine::warnings);
        QQmlComponent component(&engine);
        // The component is given as inline data. The URL only names it, and no file has to exist
        // at that address.
        component.setData(QByteArrayLiteral("import QtQml\n"
                                            "import com.brennik.doduvozired.desktopclient\n"
                                            "QtObject {\n"
                                            "    property string clipboard: WLTheme.clipboardIconColored\n"
                                            "    property string activity: WLTheme.coloredIcon(\"wyn-activity.svg\", WLTheme.buttonIconColor)\n"
                                            "    property string folder: WLTheme.folderIcon\n"
                                            "}\n"),
            QUrl(QStringLiteral("qrc:/binding.qml")));
        // The component gives up the created object, and the `unique_ptr` deletes it at the end of
        // the test.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));

        QCOMPARE(object->property("clipboard").toString(), QStringLiteral("image://svgimage-custom-color/wyn/wyn-clipboard.svg/#001B41"));
        // The colour argument is the brand's light `buttonIconColor` from `brandRows`, "#003D8F",
        // so the binding goes through both the property and the invokable.
        QCOMPARE(object->property("activity").toString(), QStringLiteral("image://svgimage-custom-color/wyn/wyn-activity.svg/#003D8F"));
        QCOMPARE(object->property("folder").toString(), QStringLiteral("qrc:///client/theme/wyn/wyn-folderIcon.svg"));

        // Only the bindings on `Notify` properties are checked again. The folder binding reads a
        // `Constant` property and is not expected to change.
        QVERIFY(GuiTest::useDarkMode(true));
        QCOMPARE(object->property("clipboard").toString(), QStringLiteral("image://svgimage-custom-color/wyn/wyn-clipboard.svg/#FFFFFF"));
        // The `coloredIcon` call is evaluated again because its argument `buttonIconColor`
        // notifies, which gives the dark "#5FA8E0".
        QCOMPARE(object->property("activity").toString(), QStringLiteral("image://svgimage-custom-color/wyn/wyn-activity.svg/#5FA8E0"));
        QCOMPARE(warnings.count(), 0);
    }
};

// The generated `main` builds the application object and then runs the slots. `earlyTheme` and
// `earlyQmlTheme` already exist by then. The moc include is needed because `TestBaseTheme`
// declares `Q_OBJECT` in this .cpp file.
QTEST_MAIN(TestBaseTheme)
#include "test_basetheme.moc"
