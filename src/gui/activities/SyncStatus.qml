import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brennik.doduvozired.desktopclient as VY
import "../tray"

RowLayout {
    id: root

    property alias model: syncStatus
    property color accentColor: Style.accentColor

    spacing: Style.trayHorizontalMargin

    Rectangle {
        color: Style.wynBackgroundColor

        VY.SyncStatusSummary {
            id: syncStatus
        }
    }

    VYBusyIndicator {
        id: syncIcon
        objectName: "syncStatusIcon"
        Layout.preferredWidth: Style.wynIconSize
        Layout.preferredHeight: Style.wynIconSize
        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: 16
        Layout.bottomMargin: 16
        Layout.leftMargin: Style.wynActivityItemDistanceToFrame
        padding: 0
        imageSource: syncStatus.syncIcon
        running: false
    }

    ColumnLayout {
        id: syncProgressLayout
        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        Layout.rightMargin: Style.wynActivityItemDistanceToFrame
        Layout.fillWidth: true
        Layout.fillHeight: true

        EnforcedPlainTextLabel {
            id: syncProgressText
            objectName: "syncStatusText"
            Layout.fillWidth: true
            text: syncStatus.syncStatusString
            wrapMode: Text.Wrap
            color: Style.wynTrayFontColor
        }

        Loader {
            objectName: "syncProgressBarLoader"
            Layout.fillWidth: true
            Layout.preferredHeight: Style.progressBarPreferredHeight
            active: syncStatus.syncing && syncStatus.totalFiles > 0
            visible: active

            sourceComponent: VYProgressBar {
                objectName: "syncProgressBar"
                value: syncStatus.syncProgress
                fillColor: root.accentColor
            }
        }

        EnforcedPlainTextLabel {
            objectName: "syncStatusDetailText"
            Layout.fillWidth: true
            text: syncStatus.syncStatusDetailString
            visible: syncStatus.syncStatusDetailString !== ""
            wrapMode: Text.Wrap
            color: Style.wynTrayFontColor
            font.pixelSize: Style.subLinePixelSize
        }
    }

    PrimaryPillButton {
        objectName: "resolveConflictsButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Resolve conflicts")
        font.bold: true
        visible: activityModel !== null && activityModel.hasSyncConflicts === true && !syncStatus.syncing
            && VY.UserModel.currentUser !== null && VY.UserModel.currentUser.hasLocalFolder
            && VY.UserModel.currentUser.isConnected
        onClicked: VY.Systray.createResolveConflictsDialog(activityModel.allConflicts)
    }

    Button {
        objectName: "openBrowserButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Open browser")
        visible: VY.UserModel.currentUser !== null && VY.UserModel.currentUser.needsToSignTermsOfService
        onClicked: VY.UserModel.openCurrentAccountServer()
    }

    Button {
        objectName: "openSettingsButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Open settings")
        visible: syncStatus.needsSandboxReapproval && activityModel !== null && activityModel.hasSyncConflicts === true
            && !syncStatus.syncing && VY.UserModel.currentUser !== null && VY.UserModel.currentUser.hasLocalFolder
            && VY.UserModel.currentUser.isConnected
        onClicked: VY.Systray.openSettingsForSandboxReapproval()
    }
}
