import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Style
import com.brennik.doduvozired.desktopclient
import "../tray"

// One row of the share list: who or what the share is for, and the buttons the row's kind
// offers (create a link, copy a link, open the share's options).
GridLayout {
    id: root

    signal deleteShare
    signal createNewLinkShare

    signal toggleHideDownload(bool enable)
    signal toggleAllowEditing(bool enable)
    signal toggleAllowResharing(bool enable)
    signal togglePasswordProtect(bool enable)
    signal toggleExpirationDate(bool enable)
    signal permissionModeChanged(int permissionMode)

    signal setLinkShareLabel(string label)
    signal setExpireDate(var milliseconds)
    signal setPassword(string password)
    signal setNote(string note)

    // Into the open options page.
    signal resetMenu
    signal resetPasswordField
    signal showPasswordSetError(string errorMessage)

    property int iconSize: 32
    property FileDetails fileDetails: FileDetails {}
    property StackView rootStackView: StackView {}
    property bool backgroundsVisible: true
    property color accentColor: Style.wynIconColor
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    readonly property string text: model.display !== undefined ? model.display : ""
    readonly property string avatarUrl: model.avatarUrl !== undefined ? model.avatarUrl : ""
    readonly property string iconUrl: model.iconUrl !== undefined ? model.iconUrl : ""
    readonly property string link: model.link !== undefined ? model.link : ""
    readonly property bool isLinkShare: model.shareType === ShareModel.ShareTypeLink
    readonly property bool isPlaceholderLinkShare: model.shareType === ShareModel.ShareTypePlaceholderLink
    readonly property bool isSecureFileDropPlaceholderLinkShare: model.shareType === ShareModel.ShareTypeSecureFileDropPlaceholderLink
    readonly property bool isInternalLinkShare: model.shareType === ShareModel.ShareTypeInternalLink

    property var detailsPage: null

    function copyLink(text) {
        clipboardHelper.text = text;
        clipboardHelper.selectAll();
        clipboardHelper.copy();
        clipboardHelper.clear();
    }

    function openDetailsPage() {
        root.detailsPage = root.rootStackView.push(shareDetailsPageComponent, {}, StackView.PushTransition);
    }

    function closeDetailsPage() {
        root.rootStackView.pop(null, StackView.PopTransition);
    }

    onResetMenu: if (detailsPage) detailsPage.resetMenu()
    onResetPasswordField: if (detailsPage) detailsPage.resetPasswordField()
    onShowPasswordSetError: errorMessage => { if (detailsPage) detailsPage.showPasswordSetError(errorMessage); }

    columns: 3
    rows: 2
    columnSpacing: Style.standardSpacing / 2

    TextEdit {
        id: clipboardHelper
        visible: false
    }

    Item {
        id: imageItem
        objectName: "shareIcon"

        Layout.row: 0
        Layout.column: 0
        Layout.rowSpan: 2
        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: root.iconSize

        readonly property bool hasAvatar: root.avatarUrl !== ""

        Rectangle {
            id: backgroundOrMask
            anchors.fill: parent
            radius: width / 2
            color: root.accentColor
            visible: !imageItem.hasAvatar
        }

        Image {
            id: shareIconOrThumbnail

            anchors.centerIn: parent
            width: imageItem.hasAvatar ? parent.width : parent.width / 2
            height: imageItem.hasAvatar ? parent.height : parent.height / 2
            sourceSize.width: width
            sourceSize.height: height
            source: imageItem.hasAvatar ? root.avatarUrl : (root.iconUrl !== "" ? root.iconUrl + "/white" : "")
            visible: !imageItem.hasAvatar
            smooth: true
            fillMode: Image.PreserveAspectFit
        }

        OpacityMask {
            anchors.fill: shareIconOrThumbnail
            source: shareIconOrThumbnail
            maskSource: Rectangle {
                width: shareIconOrThumbnail.width
                height: shareIconOrThumbnail.height
                radius: width / 2
            }
            visible: imageItem.hasAvatar
        }
    }

    EnforcedPlainTextLabel {
        id: shareTypeLabel
        objectName: "shareText"

        Layout.row: 0
        Layout.column: 1
        Layout.rowSpan: 2
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter

        text: root.text
        color: Style.wynTrayFontColor
        elide: Text.ElideRight
    }

    RowLayout {
        Layout.row: 0
        Layout.column: 2
        Layout.rowSpan: 2
        Layout.fillHeight: true
        spacing: 0

        IconButton {
            id: createLinkButton
            objectName: "createLinkButton"

            Layout.alignment: Qt.AlignCenter
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: width

            iconSource: "image://svgimage-custom-color/add.svg/" + Style.wynTrayFontColor
            visible: (root.isPlaceholderLinkShare || root.isSecureFileDropPlaceholderLinkShare) && root.canCreateLinkShares
            enabled: visible

            onClicked: root.createNewLinkShare()
        }

        SecondaryPillButton {
            id: copyLinkButton
            objectName: "copyLinkButton"

            readonly property bool showCopied: copiedTimer.running

            Layout.alignment: Qt.AlignCenter
            Layout.preferredWidth: showCopied ? implicitWidth : Style.iconButtonWidth
            Layout.preferredHeight: Style.iconButtonWidth

            removeBorder: true
            visible: root.isLinkShare || root.isInternalLinkShare
            enabled: visible
            text: showCopied ? qsTr("Copied!") : ""
            textColor: Style.wynDarkGreen
            iconSource: showCopied ? Style.wynSyncSuccessIcon : Style.wynClipboardColored

            Behavior on Layout.preferredWidth {
                NumberAnimation { duration: Style.shortAnimationDuration }
            }

            Timer {
                id: copiedTimer
                interval: Style.veryLongAnimationDuration
            }

            onClicked: {
                root.copyLink(root.link);
                copiedTimer.restart();
            }
        }

        IconButton {
            id: moreButton
            objectName: "shareOptionsButton"

            Layout.alignment: Qt.AlignCenter
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: width

            toolTipText: qsTr("Share options")
            // In the text colour, so the dots show on the dark look's background as well.
            iconSource: "image://svgimage-custom-color/wyn/wyn-more.svg/" + Style.wynTrayFontColor
            iconSourceHovered: Style.wynMoreHover
            visible: !root.isPlaceholderLinkShare && !root.isSecureFileDropPlaceholderLinkShare && !root.isInternalLinkShare
            enabled: visible

            onClicked: root.openDetailsPage()
        }
    }

    Component {
        id: shareDetailsPageComponent

        ShareDetailsPage {
            id: shareDetailsPage

            width: root.rootStackView.width
            height: root.rootStackView.height

            shareModelData: model
            fileDetails: root.fileDetails
            backgroundsVisible: root.backgroundsVisible
            canCreateLinkShares: root.canCreateLinkShares
            serverAllowsResharing: root.serverAllowsResharing

            onCloseShareDetails: root.closeDetailsPage()

            onToggleAllowEditing: enable => root.toggleAllowEditing(enable)
            onToggleAllowResharing: enable => root.toggleAllowResharing(enable)
            onToggleHideDownload: enable => root.toggleHideDownload(enable)
            onTogglePasswordProtect: enable => root.togglePasswordProtect(enable)
            onToggleExpirationDate: enable => root.toggleExpirationDate(enable)
            onPermissionModeChanged: permissionMode => root.permissionModeChanged(permissionMode)

            onSetLinkShareLabel: label => root.setLinkShareLabel(label)
            onSetExpireDate: milliseconds => root.setExpireDate(milliseconds)
            onSetPassword: password => root.setPassword(password)
            onSetNote: note => root.setNote(note)

            onDeleteShare: {
                root.deleteShare();
                root.closeDetailsPage();
            }
            onCreateNewLinkShare: {
                root.createNewLinkShare();
                root.closeDetailsPage();
            }
            Component.onDestruction: {
                if (root.detailsPage === shareDetailsPage) {
                    root.detailsPage = null;
                }
            }
        }
    }
}
