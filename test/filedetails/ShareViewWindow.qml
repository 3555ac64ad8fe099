import QtQuick
import QtQuick.Controls
import Style
import com.brennik.doduvozired.desktopclient
import "qrc:/qml/src/gui/filedetails"

// The sharing view in a window of its own, on a stack view its options pages go onto, as the
// file-details window holds it.
ApplicationWindow {
    id: window

    property var accountState: null
    property string localPath: ""

    width: 420
    height: 640
    color: Style.wynBackgroundColor

    FileDetails {
        id: details
        localPath: window.localPath
    }

    StackView {
        id: stack
        objectName: "shareStackView"
        anchors.fill: parent

        initialItem: Page {
            background: Rectangle {
                color: Style.wynBackgroundColor
            }

            ShareView {
                objectName: "shareView"
                anchors.fill: parent
                anchors.topMargin: Style.standardSpacing * 2
                anchors.bottomMargin: Style.standardSpacing * 2
                accountState: window.accountState
                localPath: window.localPath
                fileDetails: details
                horizontalPadding: Style.standardSpacing * 2
                rootStackView: stack
            }
        }
    }
}
