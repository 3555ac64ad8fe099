import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// What the tray's drawer shows of a file until the file-details view comes: its local path and a
// way back.
Page {
    id: root

    property var accountState: null
    property string localPath: ""
    property bool backgroundsVisible: true
    property color accentColor: Style.accentColor
    property int fileDetailsPage: 0

    signal closeButtonClicked

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        spacing: Style.standardSpacing

        RowLayout {
            Layout.fillWidth: true

            EnforcedPlainTextLabel {
                objectName: "fileDetailsPath"
                Layout.fillWidth: true
                text: root.localPath
                wrapMode: Text.WrapAnywhere
                color: palette.windowText
            }

            Button {
                objectName: "fileDetailsCloseButton"
                Layout.preferredWidth: Style.iconButtonWidth
                Layout.preferredHeight: Style.iconButtonWidth
                flat: true
                display: AbstractButton.IconOnly
                icon.source: "image://svgimage-custom-color/close.svg/" + palette.buttonText
                icon.color: "transparent"
                Accessible.name: qsTr("Close file details")
                onClicked: root.closeButtonClicked()
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
