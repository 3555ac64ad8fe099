/*
 * Declares BaseTheme, an abstract QObject whose virtual getters supply icon paths, sizes, fonts
 * and colour texts, and whose property list exposes part of them to QML. Properties whose value
 * follows the dark mode notify through themeColorsChanged, while fixed paths and colours that
 * ignore the mode are CONSTANT. A concrete theme must implement wynHeaderLogoIcon() and may
 * override any other getter; the private path helpers and the dark-mode relay serve all of them.
 */
#pragma once

#include <QFont>
#include <QObject>
#include <QString>

namespace TWC {

// Returns dark while the library theme is in dark mode, else light. Read at every call, so that a
// value follows the mode without anything being rebuilt.
[[nodiscard]] QString chooseThemeColor(const QString &light, const QString &dark);

// The one source of the program's brand look: icon paths, a few widget sizes, fonts and the
// colours of light and dark mode. It keeps no state, so every source file may hold its own
// instance (widgets call the getters directly, QML reads them as properties of "WLTheme");
// themeColorsChanged tells QML to read the colours again after the dark mode changed.
class BaseTheme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString dialogBackgroundColor READ dialogBackgroundColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString checkboxCheckmarkColor READ checkboxCheckmarkColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString trayFontColor READ trayFontColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString trayBorderColor READ trayBorderColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString trayInputFieldBorderColor READ trayInputFieldBorderColor CONSTANT)
    Q_PROPERTY(QString trayBackgroundColor READ trayBackgroundColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString iconDarkColor READ iconDarkColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString headerBannerColor READ headerBannerColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString buttonIconColor READ buttonIconColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString buttonHoveredColor READ buttonHoveredColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString buttonPressedColor READ buttonPressedColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString toolButtonHoveredColor READ toolButtonHoveredColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString toolButtonPressedColor READ toolButtonPressedColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString pillButtonPrimaryColor READ pillButtonPrimaryColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString pillButtonSecondaryColor READ pillButtonSecondaryColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString pillButtonBorderColor READ pillButtonBorderColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString clipboardBackgroundColor READ clipboardBackgroundColor CONSTANT)
    Q_PROPERTY(QString trayErrorBorderColor READ trayErrorBorderColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString trayErrorTextColor READ trayErrorTextColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString wynHeaderLogoIcon READ wynHeaderLogoIcon CONSTANT)
    Q_PROPERTY(QString wynHeaderLogoIconThemed READ wynHeaderLogoIconThemed NOTIFY themeColorsChanged)
    Q_PROPERTY(QString websiteIcon READ websiteIcon CONSTANT)
    Q_PROPERTY(QString folderIcon READ folderIcon CONSTANT)
    Q_PROPERTY(QString moreIcon READ moreIcon CONSTANT)
    Q_PROPERTY(QString moreHoverIcon READ moreHoverIcon CONSTANT)
    Q_PROPERTY(QString avatarIcon READ avatarIcon CONSTANT)
    Q_PROPERTY(QString plusIcon READ plusIcon CONSTANT)
    Q_PROPERTY(QString lightPlusIcon READ lightPlusIcon CONSTANT)
    Q_PROPERTY(QString quitIcon READ quitIcon CONSTANT)
    Q_PROPERTY(QString resumeIcon READ resumeIcon CONSTANT)
    Q_PROPERTY(QString pauseIcon READ pauseIcon CONSTANT)
    Q_PROPERTY(QString settingsIcon READ settingsIcon CONSTANT)
    Q_PROPERTY(QString logoutIcon READ logoutIcon CONSTANT)
    Q_PROPERTY(QString deleteIcon READ deleteIcon CONSTANT)
    Q_PROPERTY(QString clipboardIcon READ clipboardIcon CONSTANT)
    Q_PROPERTY(QString lightClipboardIcon READ lightClipboardIcon CONSTANT)
    Q_PROPERTY(QString clipboardIconColored READ clipboardIconColored NOTIFY themeColorsChanged)
    Q_PROPERTY(QString chevronIcon READ chevronIcon CONSTANT)
    Q_PROPERTY(QString syncSuccessIcon READ syncSuccessIcon CONSTANT)
    Q_PROPERTY(QString syncErrorIcon READ syncErrorIcon CONSTANT)
    Q_PROPERTY(QString syncOfflineIcon READ syncOfflineIcon CONSTANT)
    Q_PROPERTY(QString snackbarErrorIcon READ snackbarErrorIcon CONSTANT)
    Q_PROPERTY(QString activityIcon READ activityIcon CONSTANT)

public:
    // Needs no application to exist yet; the dark-mode relay waits until one does and someone
    // connects to themeColorsChanged.
    BaseTheme();
    // QObject drops the relay connection when the instance is destroyed.
    ~BaseTheme() override;

    // Icons. A context of "qml" gives the "qrc:///" URL that QML image sources need; any other
    // context the ":/" file name for QIcon and QPixmap.
    [[nodiscard]] virtual QString themePathPrefix(const QString &context = QStringLiteral("qml")) const;
    // Returning "dark/" would turn ":/client/theme/wyn/x.svg" into
    // ":/client/theme/wyn/dark/x.svg"; the text must carry its own trailing slash.
    [[nodiscard]] virtual QString iconSubfolder() const;
    // Q_INVOKABLE, so QML can call it with any file name and colour; the result is an
    // image-provider URL rather than a resource path.
    [[nodiscard]] Q_INVOKABLE virtual QString coloredIcon(const QString &fileName, const QString &color) const;
    [[nodiscard]] virtual QString avatarIcon(const QString &context = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString settingsAvatarRoundIcon() const;
    [[nodiscard]] virtual QString folderIcon(const QString &context = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString syncArrowsIcon() const;
    [[nodiscard]] virtual QString questionMarkIcon() const;
    [[nodiscard]] virtual QString addLiveBackupIcon() const;
    [[nodiscard]] virtual QString websiteIcon(const QString &context = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString moreIcon() const;
    [[nodiscard]] virtual QString moreHoverIcon() const;
    [[nodiscard]] virtual QString plusIcon(const QString &context = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString lightPlusIcon() const;
    [[nodiscard]] virtual QString quitIcon() const;
    [[nodiscard]] virtual QString resumeIcon() const;
    [[nodiscard]] virtual QString pauseIcon() const;
    [[nodiscard]] virtual QString settingsIcon(const QString &context = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString logoutIcon() const;
    // Pure virtual, so BaseTheme cannot be instantiated and each concrete theme must supply the
    // header logo path.
    [[nodiscard]] virtual QString wynHeaderLogoIcon() const = 0;
    // Defaults to wynHeaderLogoIcon(), but unlike that CONSTANT property, its own property
    // notifies on themeColorsChanged.
    [[nodiscard]] virtual QString wynHeaderLogoIconThemed() const;
    [[nodiscard]] virtual QString deleteIcon() const;
    [[nodiscard]] virtual QString activityDeleteIcon() const;
    [[nodiscard]] virtual QString refreshIcon() const;
    [[nodiscard]] virtual QString infoIcon() const;
    [[nodiscard]] virtual QString clipboardIcon() const;
    [[nodiscard]] virtual QString lightClipboardIcon() const;
    // Depends on the mode, so its property notifies instead of being CONSTANT like the other icon
    // properties.
    [[nodiscard]] virtual QString clipboardIconColored() const;
    [[nodiscard]] virtual QString chevronIcon() const;
    [[nodiscard]] virtual QString syncSuccessIcon(const QString &context = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString syncErrorIcon(const QString &context = QStringLiteral("qml")) const;
    // This getter, syncWarningIcon() and syncingIcon() have no QML property; the other sync-state
    // icons do.
    [[nodiscard]] virtual QString syncPausedIcon(const QString &context = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString syncWarningIcon(const QString &context = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString syncingIcon(const QString &context = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString syncOfflineIcon(const QString &context = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString snackbarErrorIcon() const;
    [[nodiscard]] virtual QString activityIcon() const;

    // Sizes.
    [[nodiscard]] virtual int addFolderButtonHeight() const;
    [[nodiscard]] virtual QString toolButtonBorderRadius() const;
    [[nodiscard]] virtual QString toolButtonPadding() const;
    [[nodiscard]] virtual int iconPixelSize() const;
    [[nodiscard]] virtual QString borderRadius() const;
    // The int counterpart of borderRadius(); the two are separate virtuals, so overriding one
    // leaves the other unchanged.
    [[nodiscard]] virtual int borderRadiusPixels() const;
    [[nodiscard]] virtual QString contentPadding() const;
    [[nodiscard]] virtual QString checkBoxMarginLeft() const;
    [[nodiscard]] virtual int settingsDialogWidth() const;
    [[nodiscard]] virtual int folderWizardWidth() const;
    [[nodiscard]] virtual int folderWizardHeight() const;
    [[nodiscard]] virtual int slideShowSpacing() const;

    // Fonts.
    [[nodiscard]] virtual QString fontFamily() const;
    // Follows fontFamily() unless it is overridden itself.
    [[nodiscard]] virtual QString menuFontFamily() const;
    [[nodiscard]] virtual QString smallFontSize() const;
    [[nodiscard]] virtual int fontPixelSize() const;
    // Built from fontPixelSize(), so overriding only the int keeps the two in step; the large and
    // title pairs below work the same way.
    [[nodiscard]] virtual QString fontSize() const;
    [[nodiscard]] virtual int largeFontPixelSize() const;
    [[nodiscard]] virtual QString largeFontSize() const;
    [[nodiscard]] virtual int titleFontPixelSize() const;
    [[nodiscard]] virtual QString titleFontSize() const;
    [[nodiscard]] virtual QString headerFontSize() const;
    [[nodiscard]] virtual QString fontWeightNormal() const;
    [[nodiscard]] virtual QString headerFontWeight() const;
    [[nodiscard]] virtual QString fontWeightMedium() const;
    [[nodiscard]] virtual QString fontWeightSemiBold() const;
    // QFont weight enumerators as int; font() uses the normal one.
    [[nodiscard]] virtual int fontWeightSemiBoldValue() const;
    [[nodiscard]] virtual int fontWeightNormalValue() const;
    // The application font, which the start-up installs for the whole program.
    [[nodiscard]] virtual QFont font() const;

    // Colours, as CSS texts for style sheets and QColor.
    [[nodiscard]] virtual QString fontColor() const;
    // Most colour getters pick between a light and a dark text at each call, so a caller that
    // stores a result must read it again after themeColorsChanged.
    [[nodiscard]] virtual QString headingFontColor() const;
    [[nodiscard]] virtual QString mutedFontColor() const;
    [[nodiscard]] virtual QString descriptionFontColor() const;
    [[nodiscard]] virtual QString disabledFontColor() const;
    [[nodiscard]] virtual QString trayFontColor() const;
    [[nodiscard]] virtual QString trayBorderColor() const;
    // The same text in both modes; its property is CONSTANT.
    [[nodiscard]] virtual QString trayInputFieldBorderColor() const;
    // "font-family: ...; font-size: ...; font-weight: ...; color: ...; " for a selector of the
    // caller's own style sheet.
    [[nodiscard]] virtual QString fontStyleSheet(const QString &family, const QString &size, const QString &weight, const QString &color) const;
    [[nodiscard]] virtual QString linkColor() const;
    [[nodiscard]] virtual QString highlightColor() const;
    [[nodiscard]] virtual QString progressBarColor() const;
    [[nodiscard]] virtual QString primaryButtonColor() const;
    [[nodiscard]] virtual QString secondaryButtonColor() const;
    [[nodiscard]] virtual QString secondaryButtonBorderColor() const;
    [[nodiscard]] virtual QString disabledButtonColor() const;
    [[nodiscard]] virtual QString primaryButtonHoveredColor() const;
    [[nodiscard]] virtual QString secondaryButtonHoveredColor() const;
    [[nodiscard]] virtual QString primaryButtonPressedColor() const;
    [[nodiscard]] virtual QString secondaryButtonPressedColor() const;
    [[nodiscard]] virtual QString primaryButtonFocusBorderColor() const;
    [[nodiscard]] virtual QString secondaryButtonFocusBorderColor() const;
    [[nodiscard]] virtual QString disabledButtonTextColor() const;
    [[nodiscard]] virtual QString pillButtonPrimaryColor() const;
    [[nodiscard]] virtual QString pillButtonSecondaryColor() const;
    [[nodiscard]] virtual QString pillButtonBorderColor() const;
    // Returns the CSS keyword "transparent", not a hex value.
    [[nodiscard]] virtual QString clipboardBackgroundColor() const;
    [[nodiscard]] virtual QString whiteColor() const;
    [[nodiscard]] virtual QString blackColor() const;
    [[nodiscard]] virtual QString dialogBackgroundColor() const;
    [[nodiscard]] virtual QString checkboxCheckmarkColor() const;
    [[nodiscard]] virtual QString trayBackgroundColor() const;
    [[nodiscard]] virtual QString borderColor() const;
    [[nodiscard]] virtual QString menuItemFontColor() const;
    [[nodiscard]] virtual QString menuItemPressedFontColor() const;
    [[nodiscard]] virtual QString iconDarkColor() const;
    [[nodiscard]] virtual QString menuItemSelectedColor() const;
    [[nodiscard]] virtual QString headerBannerColor() const;
    [[nodiscard]] virtual QString menuItemPressedColor() const;
    [[nodiscard]] virtual QString menuBorderRadius() const;
    [[nodiscard]] virtual QString buttonIconColor() const;
    [[nodiscard]] virtual QString inverseFontColor() const;
    [[nodiscard]] virtual QString buttonPressedColor() const;
    [[nodiscard]] virtual QString buttonHoveredColor() const;
    [[nodiscard]] virtual QString toolButtonHoveredColor() const;
    [[nodiscard]] virtual QString toolButtonPressedColor() const;
    [[nodiscard]] virtual QString errorColor() const;
    [[nodiscard]] virtual QString trayErrorBorderColor() const;
    [[nodiscard]] virtual QString trayErrorTextColor() const;
    [[nodiscard]] virtual QString warningColor() const;
    [[nodiscard]] virtual QString successColor() const;
    [[nodiscard]] virtual QString infoColor() const;
    [[nodiscard]] virtual QString infoBackgroundColor() const;

Q_SIGNALS:
    // Emitted only as a relay of the library theme's darkModeChanged, which followDarkMode()
    // connects to it.
    void themeColorsChanged();

protected:
    // Lets the first connection to themeColorsChanged start the relay when the constructor ran
    // before an application existed.
    void connectNotify(const QMetaMethod &signal) override;

private:
    // The three path forms of the icon getters.
    [[nodiscard]] QString contextPath(const QString &context, const QString &fileName) const;
    // Always uses the "qml" context.
    [[nodiscard]] QString qmlPath(const QString &fileName) const;
    // Always uses a context other than "qml", which gives the ":/" form.
    [[nodiscard]] QString widgetPath(const QString &fileName) const;

    // Forwards the library theme's dark-mode change once an application exists to report it.
    void followDarkMode();

    // Stays false until the relay is connected and never goes back, so the relay is set up at most
    // once per instance.
    bool _followingDarkMode = false;
};

} // namespace TWC
