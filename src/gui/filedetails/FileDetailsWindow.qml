import QtQuick
import QtQuick.Window
import QtQuick.Controls
import Style
import com.brennik.doduvozired.desktopclient

// One file's details in a window of their own; the tray reuses it for the same path.
ApplicationWindow {
    id: root

    property var accountState
    property string localPath: ""

    width: 400
    height: 500
    minimumWidth: 300
    minimumHeight: 300
    title: qsTr("File details of %1 · %2").arg(fileDetailsView.fileDetails.name).arg(Systray.windowTitle)

    FileDetailsView {
        id: fileDetailsView
        objectName: "fileDetailsView"
        anchors.fill: parent
        accountState: root.accountState
        localPath: root.localPath
    }
}
