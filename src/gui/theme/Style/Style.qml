pragma Singleton

import QtQuick
import com.brennik.doduvozired.desktopclient

// Sizes and colours of every QML document of the program. Sizes that grow with the default font
// use variableSize(); colours and icons come from the GUI theme (WLTheme) and follow its
// dark mode. Documents never write a colour or size of their own.
QtObject {
    readonly property int defaultFontPixelSize: Qt.application.font.pixelSize > 0
        ? Qt.application.font.pixelSize : Math.round(Qt.application.font.pointSize * 4 / 3)
    readonly property real defaultFontPtSize: Qt.application.font.pointSize
    function variableSize(size) {
        return size * (1 + Math.min(defaultFontPixelSize / 100, 1));
    }
    function tintedFill(color, alpha) {
        return Qt.rgba(color.r, color.g, color.b, alpha);
    }
    function colorWithoutTransparency(color) {
        return Qt.rgba(color.r, color.g, color.b, 1);
    }

    readonly property bool darkMode: Theme.darkMode

    // Tray window
    readonly property int trayWindowWidth: variableSize(400)
    readonly property int trayWindowHeight: variableSize(510)
    readonly property int trayWindowRadius: 10
    readonly property int trayWindowBorderWidth: variableSize(1)
    readonly property int trayWindowHeaderHeight: variableSize(50)
    readonly property int trayHorizontalMargin: 10
    readonly property int trayDrawerMargin: trayWindowHeaderHeight
    readonly property int accountAvatarSize: trayWindowHeaderHeight - 16
    readonly property int trayListItemIconSize: accountAvatarSize
    readonly property real thumbnailImageSizeReduction: 0.2
    readonly property int standardSpacing: 10
    readonly property int smallSpacing: 5
    readonly property int extraSmallSpacing: 2
    readonly property int extraExtraSmallSpacing: 1
    readonly property int iconButtonWidth: 36
    readonly property int standardPrimaryButtonHeight: 40
    readonly property int smallIconSize: 16
    readonly property int extraSmallIconSize: 8
    readonly property int currentAccountLabelWidth: 128
    readonly property int normalBorderWidth: 1
    readonly property int thickBorderWidth: 2
    readonly property int veryRoundedButtonRadius: 100
    readonly property int mediumRoundedButtonRadius: 8
    readonly property int slightlyRoundedButtonRadius: 5
    readonly property real hoverOpacity: 0.7
    readonly property int accountAvatarStateIndicatorSize: 16
    readonly property int wynIconSize: 24
    readonly property int headerButtonIconSize: wynIconSize
    readonly property int activityLabelBaseWidth: 240
    readonly property int talkReplyTextFieldPreferredHeight: 34
    readonly property int talkReplyTextFieldPreferredWidth: 250
    readonly property int userStatusEmojiSize: 8
    readonly property int accountLabelsSpacing: 4
    readonly property bool hoverEffectsEnabled: true

    // Unified search
    readonly property int unifiedSearchItemHeight: trayWindowHeaderHeight
    readonly property real unifiedSearchResultIconWidth: trayListItemIconSize * 0.8
    readonly property real unifiedSearchResultSmallIconWidth: trayListItemIconSize * 0.6
    readonly property int unifiedSearchResultTitleFontSize: defaultFontPixelSize
    readonly property int unifiedSearchResultSublineFontSize: defaultFontPixelSize - 2
    readonly property int unifiedSearchResultSectionItemLeftPadding: 16
    readonly property int unifiedSearchResultSectionItemVerticalPadding: 8
    readonly property int unifiedSearchResultNothingFoundHorizontalMargin: 10
    readonly property real unifiedSearchPlaceholderViewTitleFontPixelSize: defaultFontPixelSize * 1.25
    readonly property real unifiedSearchPlaceholderViewSublineFontPixelSize: (defaultFontPixelSize - 2) * 1.25

    readonly property real smallIconScaleFactor: 0.6
    readonly property int trayFolderStatusIndicatorSizeOffset: 2
    readonly property real trayWindowMenuWidthFactor: 0.35
    readonly property int trayWindowMenuOffsetX: -2
    readonly property int trayWindowMenuOffsetY: 2
    readonly property int trayWindowMenuEntriesMargin: 6
    readonly property real trayFoldersMenuButtonDropDownCaretIconSizeFraction: 0.3
    readonly property int shortAnimationDuration: 200
    readonly property int veryLongAnimationDuration: 3000

    // Progress bar and activity list
    readonly property int progressBarWidth: 100
    readonly property int progressBarBackgroundHeight: 8
    readonly property int progressBarContentHeight: 8
    readonly property int progressBarRadius: 4
    readonly property int progressBarContentBorderWidth: 1
    readonly property int progressBarBackgroundBorderWidth: 1
    readonly property int progressBarPreferredHeight: 10
    readonly property int newActivitiesButtonWidth: 150
    readonly property int newActivitiesButtonHeight: 40
    readonly property int newActivityButtonDisappearTimeout: 5000
    readonly property int newActivityButtonDisappearFadeTimeout: 250
    readonly property int activityListButtonWidth: 220
    readonly property int activityListButtonHeight: 32
    readonly property int activityListButtonIconSize: 18
    readonly property int activityListScrollToTopTimerInterval: 50
    readonly property int activityListScrollToTopVelocity: 10000
    readonly property int activityRelativeTimesInterval: 30000
    readonly property int minActivityHeight: variableSize(40)
    readonly property int minimumActivityItemHeight: 24
    readonly property int dismissButtonSize: 26
    readonly property int callNotificationPrimaryButtonMinHeight: 32
    readonly property int minimumScrollBarThumbSize: 40
    readonly property int minimumScrollBarWidth: 8
    readonly property int filesActionsWidth: 360
    readonly property int filesActionsHeight: 360
    readonly property int errorBoxStripeWidth: 4
    readonly property color errorBoxBackgroundColor: Qt.rgba(0.89, 0.18, 0.18, 1)

    // Conflict dialog
    readonly property int minimumWidthResolveConflictsDialog: 600
    readonly property int minimumHeightResolveConflictsDialog: 800
    readonly property real bigFontPixelSizeResolveConflictsDialog: defaultFontPixelSize * 1.6
    readonly property real fontPixelSizeResolveConflictsDialog: defaultFontPixelSize * 1.2
    readonly property int pixelSize: defaultFontPixelSize
    readonly property int topLinePixelSize: defaultFontPixelSize
    readonly property int subLinePixelSize: defaultFontPixelSize - 2

    // The brand's design
    readonly property int wynAccountMenuHeight: variableSize(52)
    readonly property int wynHeaderLogoHeigth: variableSize(40)
    readonly property int wynHeaderLogoTopMargin: variableSize(12)
    readonly property int wynCornerRadius: 8
    readonly property int wynHeaderTopMargin: variableSize(10)
    readonly property int wynSmallMargin: 8
    readonly property int wynAccountMenuItemPadding: 12
    readonly property int wynMediumMargin: 16
    readonly property string wynOpenSansRegular: "Open Sans"
    readonly property int wynFontPixelSize: 16
    readonly property int wynFontPixelSizeTitle: 20
    readonly property int wynFontErrortextPixelSize: 14
    readonly property int wynFontHintPixelSize: 12
    readonly property int wynFontBoldWeight: 400
    readonly property int wynFontNormalWeight: 400
    readonly property int wynAccountButtonWidth: 256
    readonly property int wynAccountButtonHeight: 68
    readonly property int wynAccountButtonRightMargin: 33
    readonly property int wynAccountButtonLeftMargin: 19
    readonly property int wynHeaderButtonWidth: 84
    readonly property int wynHeaderButtonHeight: 68
    readonly property int wynTrayHeaderHeight: 68
    readonly property int wynAccountMenuWidth: wynAccountButtonWidth - 8
    readonly property int wynAccountLabelWidth: 157
    readonly property int wynTrayHeaderMargin: 11
    readonly property int wynTrayWindowWidth: 464
    readonly property int wynPillIconSize: 16
    readonly property int wynPillButtonVerticalPadding: 4
    readonly property int wynPillButtonHorizontalPadding: 10
    readonly property real wynPillButtonHoverOpacity: 0.7
    readonly property int wynSearchFieldHeight: 40
    readonly property int wynActivityItemDistanceToFrame: 8
    readonly property int wynActivityItemWidthModifier: 16
    readonly property int wynFileDetailsHeaderModifier: 8

    // Colours, from the GUI theme
    readonly property color wynBackgroundColor: WLTheme.trayBackgroundColor
    readonly property color wynBorderColor: WLTheme.trayBorderColor
    readonly property color wynTrayFontColor: WLTheme.trayFontColor
    readonly property color wynIconColor: WLTheme.buttonIconColor
    readonly property color wynIconDarkColor: WLTheme.iconDarkColor
    readonly property color wynHover: WLTheme.buttonHoveredColor
    readonly property color wynSelectedColor: WLTheme.toolButtonPressedColor
    readonly property color wynButtonPressed: WLTheme.buttonPressedColor
    readonly property color wynAccountMenuHover: WLTheme.toolButtonHoveredColor
    readonly property color wynActionHover: WLTheme.toolButtonHoveredColor
    readonly property color wynActionPressed: WLTheme.toolButtonPressedColor
    readonly property color wynHeaderBannerColor: WLTheme.headerBannerColor
    readonly property color wynMenuBorder: WLTheme.trayBorderColor
    readonly property color wynSearchFieldContent: WLTheme.trayFontColor
    readonly property color wynTrayInputField: WLTheme.trayInputFieldBorderColor
    readonly property color wynErrorBoxBorder: WLTheme.trayErrorBorderColor
    readonly property color wynErrorBoxText: WLTheme.trayErrorTextColor
    // The fill of a ticked box: the white check mark must stand out on it in both looks, as on
    // the widgets' check boxes.
    readonly property color wynCheckboxAccentColor: WLTheme.pillButtonPrimaryColor
    readonly property color wynPillButtonPrimaryBackgroundColor: WLTheme.pillButtonPrimaryColor
    readonly property color wynPillButtonSecondaryBackgroundColor: WLTheme.pillButtonSecondaryColor
    readonly property color wynPillButtonBorderColor: WLTheme.pillButtonBorderColor
    readonly property color wynDarkGreen: "#009850"
    readonly property color wynWhite: "#ffffff"
    readonly property color vyBlue: Theme.defaultColor
    readonly property color accentColor: Theme.defaultColor
    readonly property color currentUserHeaderColor: WLTheme.headerBannerColor
    readonly property color currentUserHeaderTextColor: WLTheme.trayFontColor
    readonly property color adjustedCurrentUserHeaderColor: Qt.darker(currentUserHeaderColor, 1.05)
    readonly property color vyTextColor: WLTheme.trayFontColor
    readonly property color vySecondaryTextColor: Qt.tint(vyTextColor, Qt.rgba(0.5, 0.5, 0.5, 0.5))
    readonly property color vyTextBrightColor: "#ffffff"
    readonly property color backgroundColor: WLTheme.trayBackgroundColor
    readonly property color buttonBackgroundColor: WLTheme.dialogBackgroundColor
    readonly property color clipboardBackgroundColor: WLTheme.clipboardBackgroundColor
    readonly property color lightHover: WLTheme.buttonHoveredColor
    readonly property color darkerHover: WLTheme.buttonPressedColor
    readonly property color menuBorder: WLTheme.trayBorderColor
    readonly property color positiveColor: "#009850"

    // Icons, from the GUI theme
    readonly property string wynHeaderLogoIconThemed: WLTheme.wynHeaderLogoIconThemed
    // The header's two icons are dark drawings: in the dark look they are drawn in the header's
    // text colour instead, or they would vanish into its background.
    readonly property string wynWebsiteIcon: darkMode ? WLTheme.coloredIcon("wyn-website.svg", wynTrayFontColor.toString()) : WLTheme.websiteIcon
    readonly property string wynFolderIcon: darkMode ? WLTheme.coloredIcon("wyn-folderIcon.svg", wynTrayFontColor.toString()) : WLTheme.folderIcon
    readonly property string wynDarkPlus: WLTheme.plusIcon
    readonly property string wynLightPlus: WLTheme.lightPlusIcon
    readonly property string wynAccountPause: WLTheme.pauseIcon
    readonly property string wynAccountResume: WLTheme.resumeIcon
    readonly property string wynAccountSettings: WLTheme.settingsIcon
    readonly property string wynAccountQuit: WLTheme.quitIcon
    readonly property string wynAccountQuitColored: WLTheme.quitIcon
    readonly property string wynLogout: WLTheme.logoutIcon
    readonly property string wynDelete: WLTheme.deleteIcon
    // The row buttons' "…" is a dark drawing too.
    readonly property string wynMore: darkMode ? WLTheme.coloredIcon("wyn-more.svg", wynTrayFontColor.toString()) : WLTheme.moreIcon
    readonly property string wynMoreHover: WLTheme.moreHoverIcon
    readonly property string wynErrorBoxIcon: WLTheme.snackbarErrorIcon
    // The empty activity list's drawing, dark as well.
    readonly property string wynActivity: darkMode ? WLTheme.coloredIcon("wyn-activity.svg", wynTrayFontColor.toString()) : WLTheme.activityIcon
    readonly property string wynClipboardColored: WLTheme.clipboardIconColored
    readonly property string wynLightClipboard: WLTheme.lightClipboardIcon
    readonly property string wynSyncSuccessIcon: WLTheme.syncSuccessIcon
}
