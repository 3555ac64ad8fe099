import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../tray"
import "../WynComponents"

Item {
    property alias itemSelected: selectItem.checked
    property alias itemPreviewUrl: itemPreview.source
    property alias itemVersionLabel: versionLabel.text
    property alias itemDateLabel: dateLabel.text
    property alias itemFileSizeLabel: fileSizeLabel.text

    signal selectedChanged

    WynCheckBox {
        id: selectItem
        objectName: "versionCheckBox"
        // The box's own accent is white: a checked box vanished on the light background.
        accentColor: Style.accentColor
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        padding: 0
        leftPadding: 0
        rightPadding: 0
        onToggled: parent.selectedChanged()
    }

    Image {
        id: itemPreview
        objectName: "versionPreview"
        anchors.left: selectItem.right
        anchors.verticalCenter: parent.verticalCenter
        width: 48
        height: 48
        sourceSize.width: 48
        sourceSize.height: 48
    }

    ColumnLayout {
        anchors.left: itemPreview.right
        anchors.right: parent.right
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter

        EnforcedPlainTextLabel {
            id: versionLabel
            Layout.fillWidth: true
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
            color: palette.windowText
        }

        EnforcedPlainTextLabel {
            id: dateLabel
            objectName: "versionDate"
            Layout.fillWidth: true
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
            color: palette.windowText
        }

        EnforcedPlainTextLabel {
            id: fileSizeLabel
            objectName: "versionSize"
            Layout.fillWidth: true
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
            color: palette.windowText
        }
    }
}
