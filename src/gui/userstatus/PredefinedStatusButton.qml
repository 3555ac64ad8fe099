import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../tray"

// One of the server's predefined statuses: its emoji, its text and when it clears.
AbstractButton {
    id: root

    property int emojiWidth: -1
    property int internalSpacing: Style.standardSpacing
    property string emoji: ""
    property string statusText: ""
    property string clearAtText: ""

    readonly property color textColor: hovered || checked ? palette.highlightedText : palette.windowText

    hoverEnabled: true
    topPadding: Style.standardSpacing
    bottomPadding: Style.standardSpacing
    leftPadding: Style.standardSpacing / 2
    rightPadding: Style.standardSpacing / 2

    background: Rectangle {
        color: root.hovered || root.checked ? root.palette.highlight : root.palette.base
    }

    contentItem: RowLayout {
        spacing: root.internalSpacing

        EnforcedPlainTextLabel {
            objectName: "predefinedStatusEmoji"
            Layout.preferredWidth: root.emojiWidth > 0 ? root.emojiWidth : implicitWidth
            Layout.alignment: Qt.AlignVCenter
            horizontalAlignment: Text.AlignHCenter
            text: root.emoji
            color: root.textColor
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.smallSpacing

            EnforcedPlainTextLabel {
                objectName: "predefinedStatusText"
                Layout.alignment: Qt.AlignVCenter
                text: root.statusText
                font.bold: true
                color: root.textColor
            }

            EnforcedPlainTextLabel {
                Layout.alignment: Qt.AlignVCenter
                text: "-"
                color: root.textColor
            }

            EnforcedPlainTextLabel {
                objectName: "predefinedStatusClearAt"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: root.clearAtText
                elide: Text.ElideRight
                color: root.textColor
            }
        }
    }
}
