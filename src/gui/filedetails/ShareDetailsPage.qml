import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Style
import com.brennik.doduvozired.desktopclient
import "../tray"
import "../WynComponents"

// The options of one share, read live from its row: password, expiry, note, permissions and
// hiding the download; every change is asked of the model, and the row's answer resets the
// control that waited for it.
Page {
    id: root

    signal closeShareDetails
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

    property var shareModelData: ({})
    property FileDetails fileDetails: FileDetails {}
    property bool backgroundsVisible: true
    property color accentColor: Style.vyBlue
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    // Roles of the row; a role the row has no value for reads as empty.
    function role(name, fallback) {
        const value = shareModelData ? shareModelData[name] : undefined;
        return value !== undefined && value !== null ? value : fallback;
    }

    readonly property var share: role("share", null)
    readonly property string iconUrl: role("iconUrl", "")
    readonly property string avatarUrl: role("avatarUrl", "")
    readonly property string text: role("display", "")
    readonly property string link: role("link", "")
    readonly property string note: role("note", "")
    readonly property string password: role("password", "")
    // 64-bit milliseconds: QML integers are 32-bit.
    readonly property var expireDate: role("expireDate", 0)
    readonly property var enforcedMaximumExpireDate: role("enforcedMaximumExpireDate", 0)
    readonly property string linkShareLabel: role("linkShareLabel", "")
    readonly property bool resharingAllowed: role("resharingAllowed", false)
    readonly property bool editingAllowed: role("editingAllowed", false)
    readonly property bool hideDownload: role("hideDownload", false)
    readonly property bool noteEnabled: role("noteEnabled", false)
    readonly property bool expireDateEnabled: role("expireDateEnabled", false)
    readonly property bool expireDateEnforced: role("expireDateEnforced", false)
    readonly property bool passwordProtectEnabled: role("passwordProtectEnabled", false)
    readonly property bool passwordEnforced: role("passwordEnforced", false)
    readonly property bool isSharePermissionChangeInProgress: role("isSharePermissionChangeInProgress", false)
    readonly property bool isHideDownloadInProgress: role("isHideDownloadInProgress", false)
    readonly property int currentPermissionMode: role("currentPermissionMode", ShareModel.ModeViewOnly)
    readonly property int shareType: role("shareType", ShareModel.ShareTypePlaceholderLink)
    readonly property int sharedItemType: role("sharedItemType", ShareModel.SharedItemTypeUndefined)

    readonly property bool isInternalShare: shareType === ShareModel.ShareTypeUser || shareType === ShareModel.ShareTypeGroup
    readonly property bool isLinkShare: shareType === ShareModel.ShareTypeLink
    readonly property bool isEmailShare: shareType === ShareModel.ShareTypeEmail
    readonly property bool passwordSupported: isLinkShare || isEmailShare
    readonly property bool isFolderItem: sharedItemType === ShareModel.SharedItemTypeFolder
    readonly property bool isEncryptedItem: sharedItemType === ShareModel.SharedItemTypeEncryptedFile
        || sharedItemType === ShareModel.SharedItemTypeEncryptedFolder
        || sharedItemType === ShareModel.SharedItemTypeEncryptedTopLevelFolder

    readonly property string passwordPlaceholder: "●●●●●●●●●●"

    property bool waitingForPasswordProtectEnabledChange: false
    property bool waitingForPasswordChange: false
    property bool waitingForExpireDateEnabledChange: false
    property bool waitingForExpireDateChange: false
    property bool waitingForNoteChange: false

    function showPasswordSetError(message) {
        passwordErrorBox.text = message !== "" ? message : qsTr("An error occurred setting the share password.");
    }

    function resetNoteField() {
        noteTextEdit.text = root.note;
        waitingForNoteChange = false;
    }

    function resetPasswordField() {
        passwordTextField.text = root.password !== "" ? root.password : root.passwordPlaceholder;
        waitingForPasswordChange = false;
    }

    function resetExpireDateField() {
        expireDateField.resetText();
        waitingForExpireDateChange = false;
    }

    function resetNoteEnabledCheckBox() {
        noteEnabledCheckBox.checked = root.noteEnabled;
        waitingForNoteChange = false;
    }

    function resetExpireDateEnabledCheckBox() {
        expireDateEnabledCheckBox.checked = root.expireDateEnabled;
        waitingForExpireDateEnabledChange = false;
    }

    function resetPasswordProtectEnabledCheckBox() {
        passwordProtectEnabledCheckBox.checked = root.passwordProtectEnabled;
        waitingForPasswordProtectEnabledChange = false;
    }

    function resetMenu() {
        resetNoteField();
        resetPasswordField();
        resetExpireDateField();
        resetNoteEnabledCheckBox();
        resetExpireDateEnabledCheckBox();
        resetPasswordProtectEnabledCheckBox();
    }

    // A row may be reused for another share after the list is sorted again.
    onShareChanged: resetMenu()
    onNoteChanged: resetNoteField()
    onPasswordChanged: resetPasswordField()
    onExpireDateChanged: resetExpireDateField()
    onNoteEnabledChanged: resetNoteEnabledCheckBox()
    onExpireDateEnabledChanged: resetExpireDateEnabledCheckBox()
    onPasswordProtectEnabledChanged: resetPasswordProtectEnabledCheckBox()

    topPadding: Style.standardSpacing * 2
    bottomPadding: Style.standardSpacing * 2
    leftPadding: Style.standardSpacing * 2
    rightPadding: Style.standardSpacing * 2

    font.family: Style.wynOpenSansRegular
    font.pixelSize: Style.wynFontPixelSize
    palette.windowText: Style.wynTrayFontColor

    background: Rectangle {
        color: Style.wynBackgroundColor
        visible: root.backgroundsVisible
    }

    TextEdit {
        id: clipboardHelper
        visible: false
    }

    header: GridLayout {
        id: headerGridLayout

        columns: 3
        rows: 2
        columnSpacing: Style.standardSpacing
        rowSpacing: Style.standardSpacing / 2

        Image {
            id: fileIcon
            Layout.rowSpan: 2
            Layout.preferredWidth: Style.trayListItemIconSize
            Layout.preferredHeight: Style.trayListItemIconSize
            Layout.leftMargin: Style.standardSpacing * 2
            Layout.topMargin: Style.standardSpacing * 2
            source: root.fileDetails.iconUrl
            sourceSize.width: Style.trayListItemIconSize
            sourceSize.height: Style.trayListItemIconSize
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            objectName: "shareDetailsFileName"
            Layout.fillWidth: true
            Layout.topMargin: Style.standardSpacing * 2
            text: root.fileDetails.name
            color: Style.wynTrayFontColor
            font.pixelSize: Style.wynFontPixelSizeTitle
            font.weight: Style.wynFontBoldWeight
            elide: Text.ElideRight
        }

        IconButton {
            objectName: "shareDetailsCloseButton"
            Layout.rowSpan: 2
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: width
            Layout.rightMargin: Style.standardSpacing * 2
            Layout.topMargin: Style.standardSpacing * 2
            iconSource: "image://svgimage-custom-color/clear.svg/" + Style.wynTrayFontColor
            onClicked: root.closeShareDetails()
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: root.fileDetails.sizeString + ", " + root.fileDetails.lastChangedString
            color: Style.wynTrayFontColor
            font.pixelSize: Style.wynFontHintPixelSize
            wrapMode: Text.Wrap
        }
    }

    ScrollView {
        id: scrollView
        anchors.fill: parent
        clip: true
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            id: moreMenu
            width: scrollView.availableWidth
            spacing: Style.smallSpacing

            WynCheckBox {
                id: passwordProtectEnabledCheckBox
                objectName: "passwordProtectEnabledCheckBox"
                Layout.fillWidth: true
                visible: root.passwordSupported
                checked: root.passwordProtectEnabled
                enabled: !root.waitingForPasswordProtectEnabledChange && !root.passwordEnforced
                text: qsTr("Password protection")
                onClicked: {
                    root.togglePasswordProtect(checked);
                    root.waitingForPasswordProtectEnabledChange = true;
                }
            }

            WynErrorBox {
                id: passwordErrorBox
                objectName: "passwordErrorBox"
                Layout.fillWidth: true
                visible: text !== ""
            }

            TextField {
                id: passwordTextField
                objectName: "passwordTextField"
                Layout.fillWidth: true
                Layout.leftMargin: 30
                visible: root.passwordProtectEnabled
                enabled: !root.waitingForPasswordChange && !root.waitingForPasswordProtectEnabledChange
                selectByMouse: true
                color: Style.wynTrayFontColor
                text: root.password !== "" ? root.password : root.passwordPlaceholder
                background: WynInputBackground {}

                // Disabling the field while the password is sent takes its focus, which ends
                // the editing once more: that must not send the password again.
                onEditingFinished: {
                    if (text === root.password || text === root.passwordPlaceholder || root.waitingForPasswordChange) {
                        return;
                    }
                    passwordErrorBox.text = "";
                    root.setPassword(text);
                    root.waitingForPasswordChange = true;
                }
            }

            WynCheckBox {
                id: expireDateEnabledCheckBox
                objectName: "expireDateEnabledCheckBox"
                Layout.fillWidth: true
                checked: root.expireDateEnabled
                enabled: !root.waitingForExpireDateEnabledChange && !root.expireDateEnforced
                text: qsTr("Set expiration date")
                onClicked: {
                    root.toggleExpirationDate(checked);
                    root.waitingForExpireDateEnabledChange = true;
                }
            }

            VYInputDateField {
                id: expireDateField
                objectName: "expireDateField"

                Layout.fillWidth: true
                Layout.leftMargin: 30
                visible: root.expireDateEnabled
                enabled: !root.waitingForExpireDateChange && !root.waitingForExpireDateEnabledChange
                dateInMs: root.expireDate
                maximumDateMs: root.enforcedMaximumExpireDate
                // Tomorrow on the user's calendar, written as the field writes every date: its
                // midnight in UTC. Tomorrow on the UTC calendar is today or the day after
                // tomorrow for much of the day far from UTC.
                minimumDateMs: {
                    const now = new Date();
                    return Date.UTC(now.getFullYear(), now.getMonth(), now.getDate() + 1);
                }

                onUserAcceptedDate: {
                    // An invalid or out-of-range text is no date to send.
                    if (!validInput) {
                        return;
                    }
                    root.setExpireDate(dateInMs);
                    root.waitingForExpireDateChange = true;
                }
            }

            WynCheckBox {
                id: noteEnabledCheckBox
                objectName: "noteEnabledCheckBox"
                Layout.fillWidth: true
                checked: root.noteEnabled
                enabled: !root.waitingForNoteChange
                text: qsTr("Note to recipient")
                onClicked: {
                    if (!checked && root.note !== "") {
                        root.setNote("");
                        root.waitingForNoteChange = true;
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 30
                visible: noteEnabledCheckBox.checked
                spacing: Style.standardSpacing

                Image {
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    source: "image://svgimage-custom-color/comment.svg/" + palette.windowText
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                }

                VYInputTextArea {
                    id: noteTextEdit
                    objectName: "noteTextArea"
                    Layout.fillWidth: true
                    Layout.minimumHeight: Style.talkReplyTextFieldPreferredHeight
                    text: root.note
                    placeholderText: qsTr("Enter a note for the recipient")
                    enabled: noteEnabledCheckBox.checked && !root.waitingForNoteChange

                    onEditingFinished: {
                        if (text === "" || text === root.note || root.waitingForNoteChange) {
                            return;
                        }
                        root.setNote(text);
                        root.waitingForNoteChange = true;
                    }
                }
            }

            WynCheckBox {
                objectName: "allowEditingCheckBox"
                Layout.fillWidth: true
                visible: !root.isFolderItem && !root.isEncryptedItem
                checked: root.editingAllowed
                enabled: !root.isSharePermissionChangeInProgress
                text: qsTr("Allow upload and editing")
                onClicked: root.toggleAllowEditing(checked)
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: root.isFolderItem && !root.isEncryptedItem
                spacing: Style.smallSpacing

                WynCheckBox {
                    objectName: "customPermissionsCheckBox"
                    Layout.fillWidth: true
                    checkable: false
                    checked: true
                    text: qsTr("Custom Permissions")
                }

                Repeater {
                    model: [
                        { mode: ShareModel.ModeViewOnly, text: qsTr("View only"), name: "viewOnlyCheckBox" },
                        { mode: ShareModel.ModeUploadAndEditing, text: qsTr("Allow upload and editing"), name: "uploadAndEditingCheckBox" },
                        { mode: ShareModel.ModeFileDropOnly, text: qsTr("File drop (upload only)"), name: "fileDropOnlyCheckBox" }
                    ]

                    delegate: WynCheckBox {
                        objectName: modelData.name
                        Layout.fillWidth: true
                        Layout.leftMargin: 30
                        // The box follows the row; a click only asks for the change.
                        checkable: false
                        visible: modelData.mode !== ShareModel.ModeFileDropOnly || !root.isInternalShare
                        checked: root.currentPermissionMode === modelData.mode
                        enabled: !root.isSharePermissionChangeInProgress
                        text: modelData.text
                        onClicked: root.permissionModeChanged(modelData.mode)
                    }
                }
            }

            WynCheckBox {
                id: allowResharingCheckBox
                objectName: "allowResharingCheckBox"
                Layout.fillWidth: true
                visible: root.serverAllowsResharing
                enabled: root.serverAllowsResharing && !root.isSharePermissionChangeInProgress
                checked: root.resharingAllowed
                text: qsTr("Allow resharing")
                onClicked: root.toggleAllowResharing(checked)

                Connections {
                    target: root
                    function onResharingAllowedChanged() {
                        allowResharingCheckBox.checked = root.resharingAllowed;
                    }
                }
            }

            WynCheckBox {
                objectName: "hideDownloadCheckBox"
                Layout.fillWidth: true
                visible: root.isLinkShare
                checked: root.hideDownload
                enabled: !root.isHideDownloadInProgress
                text: qsTr("Hide download")
                onClicked: root.toggleHideDownload(checked)
            }
        }
    }

    footer: ColumnLayout {
        id: footerLayout
        spacing: 0

        PrimaryPillButton {
            objectName: "addAnotherLinkButton"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 20
            Layout.topMargin: Style.standardSpacing
            visible: root.isLinkShare && root.canCreateLinkShares
            text: qsTr("Add another link")
            iconSource: Style.wynLightPlus
            onClicked: root.createNewLinkShare()
        }

        GridLayout {
            id: buttonGrid

            readonly property bool narrow: unshareButton.implicitWidth + copyShareLinkButton.implicitWidth + 8 + 16 + 20 > root.width

            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 20
            Layout.bottomMargin: 16
            Layout.topMargin: Style.standardSpacing
            columns: narrow ? 1 : 3
            columnSpacing: 8
            rowSpacing: 8

            SecondaryPillButton {
                id: unshareButton
                objectName: "unshareButton"
                Layout.fillWidth: buttonGrid.narrow
                text: qsTr("Unshare")
                onClicked: root.deleteShare()
            }

            Item {
                Layout.fillWidth: true
                visible: !buttonGrid.narrow
            }

            PrimaryPillButton {
                id: copyShareLinkButton
                objectName: "copyShareLinkButton"

                property bool clickedOnce: false

                Layout.fillWidth: buttonGrid.narrow
                Layout.preferredWidth: buttonGrid.narrow ? -1 : implicitWidth
                visible: root.isLinkShare
                text: copiedTimer.running ? qsTr("Share link copied!") : qsTr("Copy share link")
                iconSource: Style.wynLightClipboard

                Behavior on Layout.preferredWidth {
                    enabled: copyShareLinkButton.clickedOnce
                    NumberAnimation { duration: Style.shortAnimationDuration }
                }

                Timer {
                    id: copiedTimer
                    interval: Style.veryLongAnimationDuration
                }

                onClicked: {
                    clickedOnce = true;
                    clipboardHelper.text = root.link;
                    clipboardHelper.selectAll();
                    clipboardHelper.copy();
                    clipboardHelper.clear();
                    copiedTimer.restart();
                }
            }
        }
    }
}
