/*
 * Supplies the default brand values behind BaseTheme: icon paths built from a prefix, the design
 * folder, an optional subfolder and a file name, plus fixed sizes, font settings and colour texts
 * that chooseThemeColor picks by dark mode at each call. Every getter is virtual, and derived
 * texts such as fontSize() and menuFontFamily() go through other virtual getters, so an override
 * of the base value carries over to them. The only state is the flag that keeps followDarkMode()
 * from connecting twice; the constructor and connectNotify() both try it, and it takes effect only
 * once an application object exists.
 */
#include "theme/basetheme.h"

#include "config/theme.h"
#include "utility.h"

#include <QCoreApplication>
#include <QMetaMethod>

namespace TWC {

namespace {

    // Built once on first use and then shared; every icon path puts it between the prefix and the
    // subfolder.
    const QString &designFolder()
    {
        static const QString folder = QStringLiteral("wyn/");
        return folder;
    }

    const QString &qmlContext()
    {
        static const QString context = QStringLiteral("qml");
        return context;
    }

} // namespace

QString chooseThemeColor(const QString &light, const QString &dark)
{
    // The library theme is asked on every call, so the same getter gives the other text once the
    // mode flips: fontColor() yields "#000000" in light mode and "#D6E4F5" in dark mode.
    return Theme::instance()->darkMode() ? dark : light;
}

// With no QObject parent, nothing deletes the instance on its holder's behalf.
BaseTheme::BaseTheme()
    : QObject(nullptr)
{
    // Does nothing yet when no application exists; connectNotify() retries later.
    followDarkMode();
}

BaseTheme::~BaseTheme() = default;

// Qt calls this for each connection made to any signal of this object; only themeColorsChanged
// leads to the retry, and repeated calls stop at the flag.
void BaseTheme::connectNotify(const QMetaMethod &signal)
{
    // Instances made before the application existed start to follow the mode as soon as
    // someone listens.
    if (signal == QMetaMethod::fromSignal(&BaseTheme::themeColorsChanged)) {
        followDarkMode();
    }
    // The base implementation still runs, so QObject's own handling is kept.
    QObject::connectNotify(signal);
}

void BaseTheme::followDarkMode()
{
    // The library theme needs an application to watch its palette; the instances of the source
    // files are made before main, so they connect when first listened to.
    if (_followingDarkMode || !QCoreApplication::instance()) {
        return;
    }
    // Set before connecting, so each instance relays darkModeChanged at most once, even when both
    // the constructor and connectNotify() get this far.
    _followingDarkMode = true;
    Theme *theme = Theme::instance();
    // Signal-to-signal connection: each darkModeChanged re-emits themeColorsChanged from this
    // object, which the NOTIFY properties in QML listen to.
    connect(theme, &Theme::darkModeChanged, this, &BaseTheme::themeColorsChanged);
    // Reading the mode makes the library theme watch the palette from now on.
    (void)theme->darkMode();
}

QString BaseTheme::contextPath(const QString &context, const QString &fileName) const
{
    return themePathPrefix(context) + designFolder() + iconSubfolder() + fileName;
}

QString BaseTheme::qmlPath(const QString &fileName) const
{
    return contextPath(qmlContext(), fileName);
}

QString BaseTheme::widgetPath(const QString &fileName) const
{
    // Any context but "qml" names the file form of the prefix.
    return contextPath(QStringLiteral("qtwidget"), fileName);
}

// The comparison is exact and case-sensitive: "QML" or an empty string give the ":/" form.
QString BaseTheme::themePathPrefix(const QString &context) const
{
    return context == qmlContext() ? QStringLiteral("qrc:///client/theme/") : QStringLiteral(":/client/theme/");
}

// Empty by default, so paths run straight from "wyn/" to the file name; nothing is added after it,
// so an override must end in "/".
QString BaseTheme::iconSubfolder() const
{
    return {};
}

QString BaseTheme::coloredIcon(const QString &fileName, const QString &color) const
{
    return QStringLiteral("image://svgimage-custom-color/") + designFolder() + iconSubfolder() + fileName + QLatin1Char('/') + color;
}

// The header gives the context a default of "qml"; widgets pass another context to get the file
// form.
QString BaseTheme::avatarIcon(const QString &context) const
{
    return contextPath(context, QStringLiteral("wyn-settingsAvatar.svg"));
}

QString BaseTheme::settingsAvatarRoundIcon() const
{
    // Takes no context, so it always yields the ":/" form for QIcon and QPixmap.
    return widgetPath(QStringLiteral("wyn-settingsAvatarRound.svg"));
}

QString BaseTheme::folderIcon(const QString &context) const
{
    return contextPath(context, QStringLiteral("wyn-folderIcon.svg"));
}

QString BaseTheme::syncArrowsIcon() const
{
    return widgetPath(QStringLiteral("wyn-syncArrows.svg"));
}

QString BaseTheme::questionMarkIcon() const
{
    return widgetPath(QStringLiteral("wyn-questionMark.svg"));
}

QString BaseTheme::addLiveBackupIcon() const
{
    return widgetPath(QStringLiteral("wyn-addlivebackup.svg"));
}

QString BaseTheme::websiteIcon(const QString &context) const
{
    return contextPath(context, QStringLiteral("wyn-website.svg"));
}

QString BaseTheme::moreIcon() const
{
    return qmlPath(QStringLiteral("wyn-more.svg"));
}

QString BaseTheme::moreHoverIcon() const
{
    return qmlPath(QStringLiteral("wyn-more-hover.svg"));
}

QString BaseTheme::plusIcon(const QString &context) const
{
    return contextPath(context, QStringLiteral("wyn-darkPlus.svg"));
}

QString BaseTheme::lightPlusIcon() const
{
    return qmlPath(QStringLiteral("wyn-lightPlus.svg"));
}

QString BaseTheme::quitIcon() const
{
    return qmlPath(QStringLiteral("wyn-accountQuit.svg"));
}

QString BaseTheme::resumeIcon() const
{
    return qmlPath(QStringLiteral("wyn-accountResume.svg"));
}

QString BaseTheme::pauseIcon() const
{
    return qmlPath(QStringLiteral("wyn-accountPause.svg"));
}

QString BaseTheme::settingsIcon(const QString &context) const
{
    return contextPath(context, QStringLiteral("wyn-settings.svg"));
}

QString BaseTheme::logoutIcon() const
{
    return qmlPath(QStringLiteral("wyn-accountLogout.svg"));
}

// Returns whatever the subclass's wynHeaderLogoIcon() gives; because its property notifies on
// themeColorsChanged, an override may return a path that depends on the mode.
QString BaseTheme::wynHeaderLogoIconThemed() const
{
    return wynHeaderLogoIcon();
}

QString BaseTheme::deleteIcon() const
{
    return qmlPath(QStringLiteral("wyn-accountDelete.svg"));
}

QString BaseTheme::activityDeleteIcon() const
{
    return qmlPath(QStringLiteral("wyn-activityDelete.svg"));
}

QString BaseTheme::refreshIcon() const
{
    return qmlPath(QStringLiteral("wyn-refresh.svg"));
}

QString BaseTheme::infoIcon() const
{
    return qmlPath(QStringLiteral("wyn-info.svg"));
}

QString BaseTheme::clipboardIcon() const
{
    return qmlPath(QStringLiteral("wyn-clipboard.svg"));
}

QString BaseTheme::lightClipboardIcon() const
{
    return qmlPath(QStringLiteral("wyn-lightClipboard.svg"));
}

QString BaseTheme::clipboardIconColored() const
{
    return QStringLiteral("image://svgimage-custom-color/") + designFolder() + QStringLiteral("wyn-clipboard.svg/")
        + chooseThemeColor(QStringLiteral("#001B41"), QStringLiteral("#FFFFFF"));
}

QString BaseTheme::chevronIcon() const
{
    return qmlPath(QStringLiteral("wyn-chevron.svg"));
}

QString BaseTheme::syncSuccessIcon(const QString &context) const
{
    // The QML property of the same name calls this with the default "qml" context.
    return contextPath(context, QStringLiteral("wyn-syncstate-success.svg"));
}

QString BaseTheme::syncErrorIcon(const QString &context) const
{
    return contextPath(context, QStringLiteral("wyn-syncstate-error.svg"));
}

QString BaseTheme::syncPausedIcon(const QString &context) const
{
    return contextPath(context, QStringLiteral("wyn-syncstate-paused.svg"));
}

QString BaseTheme::syncWarningIcon(const QString &context) const
{
    return contextPath(context, QStringLiteral("wyn-syncstate-warning.svg"));
}

QString BaseTheme::syncingIcon(const QString &context) const
{
    return contextPath(context, QStringLiteral("wyn-syncstate-syncing.svg"));
}

QString BaseTheme::syncOfflineIcon(const QString &context) const
{
    // The file name uses "state" rather than "syncstate", unlike the other sync-state icons.
    return contextPath(context, QStringLiteral("wyn-state-offline.svg"));
}

QString BaseTheme::snackbarErrorIcon() const
{
    return qmlPath(QStringLiteral("wyn-snackbar-error.svg"));
}

QString BaseTheme::activityIcon() const
{
    return qmlPath(QStringLiteral("wyn-activity.svg"));
}

int BaseTheme::addFolderButtonHeight() const
{
    // Sizes returned as int are plain pixels; those returned as QString carry a CSS unit for style
    // sheets.
    return 32;
}

QString BaseTheme::toolButtonBorderRadius() const
{
    return QStringLiteral("8px");
}

QString BaseTheme::toolButtonPadding() const
{
    return QStringLiteral("10px");
}

int BaseTheme::iconPixelSize() const
{
    return 24;
}

QString BaseTheme::borderRadius() const
{
    return QStringLiteral("4px");
}

int BaseTheme::borderRadiusPixels() const
{
    return 4;
}

QString BaseTheme::contentPadding() const
{
    return QStringLiteral("10px");
}

QString BaseTheme::checkBoxMarginLeft() const
{
    // Returned without a unit, unlike the other CSS lengths here.
    return QStringLiteral("8");
}

int BaseTheme::settingsDialogWidth() const
{
    return 740;
}

int BaseTheme::folderWizardWidth() const
{
    return 576;
}

int BaseTheme::folderWizardHeight() const
{
    return 704;
}

int BaseTheme::slideShowSpacing() const
{
    return 45;
}

QString BaseTheme::fontFamily() const
{
    // Chosen per platform at each call through Utility::isWindows().
    return Utility::isWindows() ? QStringLiteral("Segoe UI") : QStringLiteral("Open Sans");
}

QString BaseTheme::menuFontFamily() const
{
    // The call is virtual, so an override of fontFamily() changes the menu font too.
    return fontFamily();
}

QString BaseTheme::smallFontSize() const
{
    return QStringLiteral("14px");
}

int BaseTheme::fontPixelSize() const
{
    return 16;
}

QString BaseTheme::fontSize() const
{
    // Derived from the virtual fontPixelSize(): 16 gives "16px", and an override of the int
    // changes this text as well.
    return QString::number(fontPixelSize()) + QStringLiteral("px");
}

int BaseTheme::largeFontPixelSize() const
{
    return 20;
}

QString BaseTheme::largeFontSize() const
{
    // Follows largeFontPixelSize(): 20 gives "20px".
    return QString::number(largeFontPixelSize()) + QStringLiteral("px");
}

int BaseTheme::titleFontPixelSize() const
{
    return 24;
}

QString BaseTheme::titleFontSize() const
{
    // Follows titleFontPixelSize(): 24 gives "24px".
    return QString::number(titleFontPixelSize()) + QStringLiteral("px");
}

QString BaseTheme::headerFontSize() const
{
    return QStringLiteral("28px");
}

QString BaseTheme::fontWeightNormal() const
{
    return QStringLiteral("400");
}

QString BaseTheme::headerFontWeight() const
{
    // The same text as fontWeightNormal(), but a separate virtual, so the header weight can change
    // on its own.
    return QStringLiteral("400");
}

QString BaseTheme::fontWeightMedium() const
{
    return QStringLiteral("500");
}

QString BaseTheme::fontWeightSemiBold() const
{
    return QStringLiteral("600");
}

int BaseTheme::fontWeightSemiBoldValue() const
{
    // The QFont::Weight enumerator handed back as int; font() casts the normal one back before
    // use.
    return QFont::DemiBold;
}

int BaseTheme::fontWeightNormalValue() const
{
    return QFont::Normal;
}

QFont BaseTheme::font() const
{
    // A point size and weight of -1 keep QFont's defaults; both are then set from the pixel-size
    // and weight getters, so overriding those getters reshapes this font.
    QFont font(fontFamily(), -1, -1, false);
    font.setPixelSize(fontPixelSize());
    font.setWeight(static_cast<QFont::Weight>(fontWeightNormalValue()));
    return font;
}

QString BaseTheme::fontColor() const
{
    return chooseThemeColor(QStringLiteral("#000000"), QStringLiteral("#D6E4F5"));
}

QString BaseTheme::headingFontColor() const
{
    return chooseThemeColor(QStringLiteral("#104996"), QStringLiteral("#5FA8E0"));
}

QString BaseTheme::mutedFontColor() const
{
    return chooseThemeColor(QStringLiteral("#97A3B4"), QStringLiteral("#A8B4C6"));
}

QString BaseTheme::descriptionFontColor() const
{
    return chooseThemeColor(QStringLiteral("#616161"), QStringLiteral("#D6D6D6"));
}

QString BaseTheme::disabledFontColor() const
{
    return chooseThemeColor(QStringLiteral("#BDBDBD"), QStringLiteral("#8A8A8A"));
}

QString BaseTheme::trayFontColor() const
{
    return chooseThemeColor(QStringLiteral("#001B41"), QStringLiteral("#D6E4F5"));
}

QString BaseTheme::trayBorderColor() const
{
    return chooseThemeColor(QStringLiteral("#D7D7D7"), QStringLiteral("#3A3D42"));
}

QString BaseTheme::trayInputFieldBorderColor() const
{
    // The same text in both modes, which is why its property is CONSTANT.
    return QStringLiteral("#718095");
}

// Example: ("Open Sans", "16px", "400", "#000000") gives "font-family: Open Sans; font-size: 16px;
// font-weight: 400; color: #000000; ", and the trailing space lets the caller append more rules.
QString BaseTheme::fontStyleSheet(const QString &family, const QString &size, const QString &weight, const QString &color) const
{
    // One substitution for all four, so that a value holding "%1" stays as it is.
    return QStringLiteral("font-family: %1; font-size: %2; font-weight: %3; color: %4; ").arg(family, size, weight, color);
}

QString BaseTheme::linkColor() const
{
    return chooseThemeColor(QStringLiteral("#02306A"), QStringLiteral("#5FA8E0"));
}

QString BaseTheme::highlightColor() const
{
    return chooseThemeColor(QStringLiteral("#308cc6"), QStringLiteral("#5FA8E0"));
}

QString BaseTheme::progressBarColor() const
{
    return chooseThemeColor(QStringLiteral("#359ada"), QStringLiteral("#4FB6F0"));
}

QString BaseTheme::primaryButtonColor() const
{
    return chooseThemeColor(QStringLiteral("#0F6CBD"), QStringLiteral("#3D6BB0"));
}

QString BaseTheme::secondaryButtonColor() const
{
    return chooseThemeColor(QStringLiteral("#FFFFFF"), QStringLiteral("#2A2E35"));
}

QString BaseTheme::secondaryButtonBorderColor() const
{
    return chooseThemeColor(QStringLiteral("#D1D1D1"), QStringLiteral("#3D6BB0"));
}

QString BaseTheme::disabledButtonColor() const
{
    return chooseThemeColor(QStringLiteral("#F0F0F0"), QStringLiteral("#33363C"));
}

QString BaseTheme::primaryButtonHoveredColor() const
{
    return chooseThemeColor(QStringLiteral("#115EA3"), QStringLiteral("#4B7CC4"));
}

QString BaseTheme::secondaryButtonHoveredColor() const
{
    return chooseThemeColor(QStringLiteral("#F5F5F5"), QStringLiteral("#343841"));
}

QString BaseTheme::primaryButtonPressedColor() const
{
    return chooseThemeColor(QStringLiteral("#0C3B5E"), QStringLiteral("#2A4D82"));
}

QString BaseTheme::secondaryButtonPressedColor() const
{
    return chooseThemeColor(QStringLiteral("#E0E0E0"), QStringLiteral("#3D424D"));
}

QString BaseTheme::primaryButtonFocusBorderColor() const
{
    return chooseThemeColor(QStringLiteral("#000000"), QStringLiteral("#FFFFFF"));
}

QString BaseTheme::secondaryButtonFocusBorderColor() const
{
    return chooseThemeColor(QStringLiteral("#000000"), QStringLiteral("#FFFFFF"));
}

QString BaseTheme::disabledButtonTextColor() const
{
    return chooseThemeColor(QStringLiteral("#BDBDBD"), QStringLiteral("#5A5D63"));
}

QString BaseTheme::pillButtonPrimaryColor() const
{
    return chooseThemeColor(QStringLiteral("#0B2A63"), QStringLiteral("#3D6BB0"));
}

QString BaseTheme::pillButtonSecondaryColor() const
{
    return chooseThemeColor(QStringLiteral("#FFFFFF"), QStringLiteral("#2A2E35"));
}

QString BaseTheme::pillButtonBorderColor() const
{
    return chooseThemeColor(QStringLiteral("#0B2A63"), QStringLiteral("#3D6BB0"));
}

QString BaseTheme::clipboardBackgroundColor() const
{
    // The CSS keyword "transparent", the same in both modes, which matches its CONSTANT property.
    return QStringLiteral("transparent");
}

QString BaseTheme::whiteColor() const
{
    return QStringLiteral("#FFFFFF");
}

QString BaseTheme::blackColor() const
{
    return QStringLiteral("#000000");
}

QString BaseTheme::dialogBackgroundColor() const
{
    return chooseThemeColor(QStringLiteral("#FFFFFF"), QStringLiteral("#1E2126"));
}

QString BaseTheme::checkboxCheckmarkColor() const
{
    // The same in both modes, though its property still notifies on themeColorsChanged.
    return QStringLiteral("#FFFFFF");
}

QString BaseTheme::trayBackgroundColor() const
{
    return chooseThemeColor(QStringLiteral("#FFFFFF"), QStringLiteral("#1E2126"));
}

QString BaseTheme::borderColor() const
{
    return chooseThemeColor(QStringLiteral("#2E4360"), QStringLiteral("#5B7699"));
}

QString BaseTheme::menuItemFontColor() const
{
    return chooseThemeColor(QStringLiteral("#001B41"), QStringLiteral("#D6E4F5"));
}

QString BaseTheme::menuItemPressedFontColor() const
{
    return chooseThemeColor(QStringLiteral("#001B41"), QStringLiteral("#D6E4F5"));
}

QString BaseTheme::iconDarkColor() const
{
    return chooseThemeColor(QStringLiteral("#001B41"), QStringLiteral("#D6E4F5"));
}

QString BaseTheme::menuItemSelectedColor() const
{
    // The same pair as headerBannerColor() and menuItemPressedColor(); each is its own virtual, so
    // a subclass can set them apart.
    return chooseThemeColor(QStringLiteral("#F4F7FA"), QStringLiteral("#333844"));
}

QString BaseTheme::headerBannerColor() const
{
    return chooseThemeColor(QStringLiteral("#F4F7FA"), QStringLiteral("#333844"));
}

QString BaseTheme::menuItemPressedColor() const
{
    return chooseThemeColor(QStringLiteral("#F4F7FA"), QStringLiteral("#333844"));
}

QString BaseTheme::menuBorderRadius() const
{
    return QStringLiteral("16px");
}

QString BaseTheme::buttonIconColor() const
{
    return chooseThemeColor(QStringLiteral("#1474C4"), QStringLiteral("#5FA8E0"));
}

QString BaseTheme::inverseFontColor() const
{
    return chooseThemeColor(QStringLiteral("#FFFFFF"), QStringLiteral("#0B2A63"));
}

QString BaseTheme::buttonPressedColor() const
{
    return chooseThemeColor(QStringLiteral("#0B2A63"), QStringLiteral("#123B85"));
}

QString BaseTheme::buttonHoveredColor() const
{
    return chooseThemeColor(QStringLiteral("#1474C4"), QStringLiteral("#5FA8E0"));
}

QString BaseTheme::toolButtonHoveredColor() const
{
    return chooseThemeColor(QStringLiteral("#DBEDF8"), QStringLiteral("#233240"));
}

QString BaseTheme::toolButtonPressedColor() const
{
    return chooseThemeColor(QStringLiteral("#95CAEB"), QStringLiteral("#2C4A63"));
}

QString BaseTheme::errorColor() const
{
    return chooseThemeColor(QStringLiteral("#EEACB2"), QStringLiteral("#B25C63"));
}

QString BaseTheme::trayErrorBorderColor() const
{
    return chooseThemeColor(QStringLiteral("#F50C00"), QStringLiteral("#FF6B61"));
}

QString BaseTheme::trayErrorTextColor() const
{
    return chooseThemeColor(QStringLiteral("#C80A00"), QStringLiteral("#FF8A80"));
}

QString BaseTheme::warningColor() const
{
    return chooseThemeColor(QStringLiteral("#F4BFAB"), QStringLiteral("#C98F5E"));
}

QString BaseTheme::successColor() const
{
    return chooseThemeColor(QStringLiteral("#9FD89F"), QStringLiteral("#5FA86A"));
}

QString BaseTheme::infoColor() const
{
    return chooseThemeColor(QStringLiteral("#11C7E6"), QStringLiteral("#4DD9F0"));
}

QString BaseTheme::infoBackgroundColor() const
{
    return chooseThemeColor(QStringLiteral("#e5f3ff"), QStringLiteral("#242A33"));
}

} // namespace TWC

#include "moc_basetheme.cpp"
