import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../tray"

// A large button of the status dialog: an icon beside a text and an optional second line.
AbstractButton {
    id: root

    property string secondaryText: ""
    property bool colored: false
    property bool primary: false
    property bool highlighted: false
    readonly property bool showBorder: hovered || highlighted || checked

    hoverEnabled: true
    padding: Style.standardSpacing

    background: Rectangle {
        radius: root.primary ? Style.veryRoundedButtonRadius : Style.mediumRoundedButtonRadius
        color: root.colored ? Style.vyBlue : root.palette.button
        opacity: root.colored && root.hovered ? Style.hoverOpacity : 1.0
        border.color: Style.vyBlue
        border.width: root.showBorder ? (root.primary ? Style.normalBorderWidth : Style.thickBorderWidth) : 0
    }

    // The icon beside the texts; alone it is centred, and a single text is centred beside it.
    contentItem: RowLayout {
        spacing: Style.standardSpacing

        Image {
            id: buttonIcon
            objectName: "buttonIcon"

            readonly property bool hasText: root.text !== "" || root.secondaryText !== ""

            Layout.alignment: Qt.AlignCenter
            Layout.fillWidth: !hasText
            // The state images are made for 16 pixels; one of them ships larger.
            Layout.preferredWidth: root.icon.width > 0 ? root.icon.width : Style.smallIconSize
            Layout.preferredHeight: root.icon.height > 0 ? root.icon.height : Style.smallIconSize
            sourceSize.width: Layout.preferredWidth
            sourceSize.height: Layout.preferredHeight
            fillMode: Image.PreserveAspectFit
            source: root.icon.source
            visible: root.icon.source.toString() !== ""
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: Style.standardSpacing / 2
            visible: buttonIcon.hasText

            EnforcedPlainTextLabel {
                objectName: "buttonText"
                Layout.fillWidth: true
                text: root.text
                wrapMode: Text.Wrap
                font.bold: root.primary
                horizontalAlignment: root.primary ? Text.AlignHCenter : Text.AlignLeft
                color: root.palette.buttonText
            }

            EnforcedPlainTextLabel {
                objectName: "buttonSecondaryText"
                Layout.fillWidth: true
                text: root.secondaryText
                wrapMode: Text.Wrap
                horizontalAlignment: root.primary ? Text.AlignHCenter : Text.AlignLeft
                color: root.palette.buttonText
                visible: root.secondaryText !== ""
            }
        }
    }
}
