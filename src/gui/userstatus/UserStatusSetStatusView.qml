import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brennik.doduvozired.desktopclient
import com.brennik.doduvozired.desktopclient as Client
import "../tray"

// Choosing the online state: a click sends the chosen state at once.
ColumnLayout {
    id: root

    property UserStatusSelectorModel userStatusSelectorModel: null

    signal finished
    signal showStatusMessageRequested

    spacing: Style.smallSpacing

    function handleStatusClick(status) {
        if (!userStatusSelectorModel) {
            return;
        }
        if (userStatusSelectorModel.onlineStatus === status) {
            // Nothing to send: the dialog just closes.
            root.finished();
            return;
        }
        userStatusSelectorModel.onlineStatus = status;
    }

    function isStatus(...statuses) {
        return userStatusSelectorModel !== null && statuses.includes(userStatusSelectorModel.onlineStatus);
    }

    // A click toggles a checkable button by itself; the model alone says which state is
    // checked, so the binding is set again before the click is handled.
    component StatusButton: UserStatusSelectorButton {
        id: statusButton

        required property int status
        required property bool selected

        Layout.fillWidth: true
        checkable: true
        checked: selected
        icon.color: "transparent"

        onClicked: {
            checked = Qt.binding(() => statusButton.selected);
            root.handleStatusClick(status);
        }
    }

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        Layout.bottomMargin: Style.smallSpacing
        horizontalAlignment: Text.AlignHCenter
        font.bold: true
        text: qsTr("Online status")
    }

    StatusButton {
        objectName: "onlineStatusButton"
        status: Client.userStatus.Online
        selected: root.isStatus(Client.userStatus.Online)
        icon.source: root.userStatusSelectorModel ? root.userStatusSelectorModel.onlineIcon : ""
        text: qsTr("Online")
    }

    StatusButton {
        objectName: "awayStatusButton"
        status: Client.userStatus.Away
        selected: root.isStatus(Client.userStatus.Away)
        icon.source: root.userStatusSelectorModel ? root.userStatusSelectorModel.awayIcon : ""
        text: qsTr("Away")
    }

    StatusButton {
        objectName: "busyStatusButton"
        status: Client.userStatus.Busy
        selected: root.isStatus(Client.userStatus.Busy)
        visible: root.userStatusSelectorModel !== null && root.userStatusSelectorModel.busyStatusSupported
        icon.source: root.userStatusSelectorModel ? root.userStatusSelectorModel.busyIcon : ""
        text: qsTr("Busy")
    }

    StatusButton {
        objectName: "dndStatusButton"
        status: Client.userStatus.DoNotDisturb
        selected: root.isStatus(Client.userStatus.DoNotDisturb)
        icon.source: root.userStatusSelectorModel ? root.userStatusSelectorModel.dndIcon : ""
        text: qsTr("Do not disturb")
        secondaryText: qsTr("Mute all notifications")
    }

    StatusButton {
        objectName: "invisibleStatusButton"
        status: Client.userStatus.Invisible
        selected: root.isStatus(Client.userStatus.Invisible, Client.userStatus.Offline)
        icon.source: root.userStatusSelectorModel ? root.userStatusSelectorModel.invisibleIcon : ""
        text: qsTr("Invisible")
        secondaryText: qsTr("Appear offline")
    }

    Item {
        Layout.fillHeight: true
    }

    Button {
        objectName: "statusMessageButton"
        Layout.fillWidth: true
        text: qsTr("Status message")
        onClicked: root.showStatusMessageRequested()
    }
}
