import QtQuick
import QtQuick.Controls
import Style

// The file's details as a stack: the sharing views push their detail pages onto it. Embedded by
// the details window and by the tray window's drawer.
StackView {
    id: root

    property alias accountState: fileDetailsPage.accountState
    property alias localPath: fileDetailsPage.localPath
    property alias showCloseButton: fileDetailsPage.showCloseButton
    property alias accentColor: fileDetailsPage.accentColor
    readonly property alias fileDetails: fileDetailsPage.fileDetails
    property bool backgroundsVisible: true

    signal closeButtonClicked

    background: Rectangle {
        color: palette.window
        visible: root.backgroundsVisible
    }

    initialItem: FileDetailsPage {
        id: fileDetailsPage
        objectName: "fileDetailsPage"
        width: root.width
        height: root.height
        backgroundsVisible: root.backgroundsVisible
        rootStackView: root
        onCloseButtonClicked: root.closeButtonClicked()
    }
}
