import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brennik.doduvozired.desktopclient

// The status dialog of one user of the tray's user list. Each page makes its own model, which
// loads the status afresh; closing the dialog drops the page with every unsent edit.
Page {
    id: page

    property int userIndex: -1
    readonly property string setStatusMode: "setStatus"
    readonly property string statusMessageMode: "statusMessage"
    property string mode: setStatusMode

    property UserStatusSelectorModel model: UserStatusSelectorModel {
        userIndex: page.userIndex
        onFinished: page.finished()
    }

    signal finished

    padding: Style.standardSpacing * 2

    background: Rectangle {
        color: page.palette.base
        radius: Style.trayWindowRadius
    }

    StackLayout {
        anchors.fill: parent
        currentIndex: page.mode === page.statusMessageMode ? 1 : 0

        UserStatusSetStatusView {
            objectName: "setStatusView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            userStatusSelectorModel: page.model
            onFinished: page.finished()
            onShowStatusMessageRequested: page.mode = page.statusMessageMode
        }

        UserStatusMessageView {
            objectName: "statusMessageView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            userStatusSelectorModel: page.model
            onFinished: page.finished()
        }
    }
}
