import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import Style
import com.brennik.doduvozired.desktopclient
import "../tray"
import "../WynComponents"

// The sharing view of one item: its shares and links, the search for people to share with, who
// shared it with the user, and the dialog asking for a password the server insists on. All data
// comes from one share model; every change is one of its operations.
ColumnLayout {
    id: root

    property string localPath: ""
    property var accountState: null
    property FileDetails fileDetails: FileDetails {}
    property int horizontalPadding: 0
    property int iconSize: 32
    property bool backgroundsVisible: true
    property color accentColor: Style.vyBlue
    property StackView rootStackView: StackView {}

    readonly property ShareModel shareModel: ShareModel {
        accountState: root.accountState
        localPath: root.localPath
    }

    readonly property bool sharingPossible: shareModel && shareModel.canShare && shareModel.sharingEnabled
    readonly property bool userGroupSharingPossible: sharingPossible && shareModel.userGroupSharingEnabled
    readonly property bool publicLinkSharingPossible: sharingPossible && shareModel.publicLinkSharesEnabled
    readonly property bool serverAllowsResharing: shareModel && shareModel.serverAllowsResharing

    property bool waitingForSharesToChange: true // Gets changed to false when listview count changes
    property bool stopWaitingForSharesToChangeOnPasswordError: false

    readonly property bool loading: sharingPossible && (!shareModel
        || shareModel.fetchOngoing
        || !shareModel.hasInitialShareFetchCompleted
        || waitingForSharesToChange)

    spacing: 0

    Connections {
        target: root.shareModel

        function onSharesChanged() {
            root.waitingForSharesToChange = false;
        }
        function onServerError(code, message) {
            errorBox.text = errorBox.text === "" ? message : errorBox.text + "\n\n" + message;
            errorBox.visible = true;
            root.waitingForSharesToChange = false;
        }
        function onPasswordSetError(shareId, code, message) {
            if (root.stopWaitingForSharesToChangeOnPasswordError) {
                root.waitingForSharesToChange = false;
                root.stopWaitingForSharesToChangeOnPasswordError = false;
            }
        }
        function onRequestPasswordForLinkShare() {
            shareRequiresPasswordDialog.open();
        }
        function onRequestPasswordForEmailSharee(sharee) {
            shareRequiresPasswordDialog.sharee = sharee;
            shareRequiresPasswordDialog.open();
        }
    }

    Dialog {
        id: shareRequiresPasswordDialog
        objectName: "sharePasswordDialog"

        property var sharee: null

        function discardDialog() {
            sharee = null;
            root.waitingForSharesToChange = false;
            close();
        }

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: root.width * 0.8

        modal: true
        closePolicy: Popup.NoAutoClose
        title: qsTr("Password required for new share")
        standardButtons: Dialog.Ok | Dialog.Cancel

        background: Rectangle {
            color: Style.wynBackgroundColor
        }

        onOpened: dialogPasswordField.text = root.shareModel.generatePassword()
        onAccepted: {
            if (sharee) {
                root.shareModel.createNewUserGroupShareWithPasswordFromQml(sharee, dialogPasswordField.text);
                sharee = null;
            } else {
                root.shareModel.createNewLinkShareWithPassword(dialogPasswordField.text);
            }
            root.stopWaitingForSharesToChangeOnPasswordError = true;
            dialogPasswordField.text = "";
        }
        onDiscarded: discardDialog()
        onRejected: discardDialog()

        VYInputTextField {
            id: dialogPasswordField
            objectName: "sharePasswordDialogField"
            anchors.left: parent.left
            anchors.right: parent.right
            placeholderText: qsTr("Share password")
            onAccepted: shareRequiresPasswordDialog.accept()
        }
    }

    WynErrorBox {
        id: errorBox
        objectName: "shareViewErrorBox"

        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        Layout.bottomMargin: Style.standardSpacing

        visible: false
    }

    RowLayout {
        objectName: "sharedWithMeHeader"

        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        Layout.bottomMargin: Style.standardSpacing
        spacing: Style.standardSpacing

        visible: root.shareModel.displayShareOwner

        Image {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            source: root.shareModel.displayShareOwner ? root.shareModel.shareOwnerAvatar : ""
            sourceSize.width: 32
            sourceSize.height: 32
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            EnforcedPlainTextLabel {
                objectName: "sharedWithMeLabel"
                Layout.fillWidth: true
                text: qsTr("Shared with you by %1").arg(root.shareModel.shareOwnerDisplayName)
                color: Style.wynTrayFontColor
                font.bold: true
                wrapMode: Text.Wrap
            }

            EnforcedPlainTextLabel {
                objectName: "sharedWithMeExpiresLabel"
                Layout.fillWidth: true
                visible: root.shareModel.sharedWithMeExpires
                text: qsTr("Expires in %1").arg(root.shareModel.sharedWithMeRemainingTimeString)
                color: Style.wynTrayFontColor
                wrapMode: Text.Wrap
            }
        }
    }

    ShareeSearchField {
        id: shareeSearchField
        objectName: "shareeSearchField"

        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        Layout.bottomMargin: Style.standardSpacing

        visible: root.userGroupSharingPossible
        enabled: visible && !root.loading && !root.shareModel.isShareDisabledEncryptedFolder && !shareeSearchField.isShareeFetchOngoing

        accountState: root.accountState
        shareItemIsFolder: root.fileDetails && root.fileDetails.isFolder
        shareeBlocklist: root.shareModel.sharees

        onShareeSelected: sharee => {
            root.waitingForSharesToChange = true;
            root.shareModel.createNewUserGroupShareFromQml(sharee);
        }
    }

    Loader {
        id: sharesViewLoader

        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding

        active: root.sharingPossible

        sourceComponent: Item {
            ScrollView {
                id: scrollView
                anchors.fill: parent
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                enabled: !root.loading
                clip: true

                ListView {
                    id: shareLinksListView
                    objectName: "shareListView"

                    model: SortedShareModel {
                        sourceModel: root.shareModel
                    }

                    delegate: ColumnLayout {
                        id: shareRow

                        width: shareLinksListView.contentItem.width
                        spacing: 0

                        ShareDelegate {
                            id: shareDelegate
                            objectName: "shareDelegate"

                            Layout.fillWidth: true

                            iconSize: root.iconSize
                            fileDetails: root.fileDetails
                            rootStackView: root.rootStackView
                            backgroundsVisible: root.backgroundsVisible
                            accentColor: root.accentColor
                            canCreateLinkShares: root.publicLinkSharingPossible
                            serverAllowsResharing: root.serverAllowsResharing

                            onCreateNewLinkShare: {
                                root.waitingForSharesToChange = true;
                                root.shareModel.createNewLinkShare();
                            }
                            onDeleteShare: {
                                root.waitingForSharesToChange = true;
                                root.shareModel.deleteShareFromQml(model.share);
                            }

                            onToggleAllowEditing: enable => root.shareModel.toggleShareAllowEditingFromQml(model.share, enable)
                            onToggleAllowResharing: enable => root.shareModel.toggleShareAllowResharingFromQml(model.share, enable)
                            onToggleHideDownload: enable => root.shareModel.toggleHideDownloadFromQml(model.share, enable)
                            onTogglePasswordProtect: enable => root.shareModel.toggleSharePasswordProtectFromQml(model.share, enable)
                            onToggleExpirationDate: enable => root.shareModel.toggleShareExpirationDateFromQml(model.share, enable)
                            onPermissionModeChanged: permissionMode => root.shareModel.changePermissionModeFromQml(model.share, permissionMode)

                            onSetLinkShareLabel: label => root.shareModel.setLinkShareLabelFromQml(model.share, label)
                            onSetExpireDate: milliseconds => root.shareModel.setShareExpireDateFromQml(model.share, milliseconds)
                            onSetPassword: password => root.shareModel.setSharePasswordFromQml(model.share, password)
                            onSetNote: note => root.shareModel.setShareNoteFromQml(model.share, note)

                            Connections {
                                target: root.shareModel

                                function onPasswordSetError(shareId, code, message) {
                                    if (shareId !== model.shareId) {
                                        return;
                                    }
                                    shareDelegate.resetPasswordField();
                                    shareDelegate.showPasswordSetError(message);
                                }
                                function onServerError() {
                                    shareDelegate.resetMenu();
                                }
                            }
                        }

                        Item {
                            Layout.fillWidth: true
                            Layout.preferredHeight: Style.wynMediumMargin
                        }
                    }
                }
            }

            Rectangle {
                objectName: "shareListBusyCover"
                anchors.fill: parent
                color: palette.base
                opacity: 0.5
                radius: Style.progressBarRadius
                visible: root.loading

                VYBusyIndicator {
                    anchors.centerIn: parent
                    running: visible
                    color: palette.windowText
                }
            }
        }
    }

    ColumnLayout {
        id: sharingDisabledPanel
        objectName: "sharingDisabledPanel"

        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding

        visible: !root.sharingPossible

        Item {
            Layout.fillHeight: true
        }

        EnforcedPlainTextLabel {
            objectName: "sharingDisabledLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: palette.midlight
            text: qsTr("Sharing is disabled")
        }

        EnforcedPlainTextLabel {
            objectName: "cannotShareLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: palette.midlight
            visible: !root.shareModel.canShare
            text: qsTr("This item cannot be shared.")
        }

        EnforcedPlainTextLabel {
            objectName: "sharingNotSupportedLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: palette.midlight
            visible: !root.shareModel.sharingEnabled
            text: qsTr("Sharing is disabled.")
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
