import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

Button {
    id: root

    display: AbstractButton.TextUnderIcon
    flat: true
    hoverEnabled: Style.hoverEffectsEnabled

    icon.width: Style.headerButtonIconSize
    icon.height: Style.headerButtonIconSize
    icon.color: "transparent"

    palette.text: Style.currentUserHeaderTextColor
    palette.windowText: Style.currentUserHeaderTextColor
    palette.buttonText: Style.currentUserHeaderTextColor
    palette.button: Style.adjustedCurrentUserHeaderColor

    Layout.alignment: Qt.AlignRight
    Layout.preferredWidth: Style.wynHeaderButtonWidth
    Layout.preferredHeight: Style.wynHeaderButtonHeight

    background: Rectangle {
        implicitWidth: Style.wynHeaderButtonWidth
        implicitHeight: Style.wynHeaderButtonHeight
        radius: Style.wynCornerRadius
        color: root.pressed ? Style.wynButtonPressed
             : (root.hovered || root.visualFocus) ? Style.wynAccountMenuHover : "transparent"
    }

    contentItem: Item {
        implicitWidth: Math.max(headerIcon.width, headerText.implicitWidth)

        Image {
            id: headerIcon
            anchors.top: parent.top
            anchors.topMargin: Style.standardSpacing
            anchors.horizontalCenter: parent.horizontalCenter
            width: Style.headerButtonIconSize
            height: Style.headerButtonIconSize
            cache: true
            source: root.icon.source
            sourceSize.width: Style.headerButtonIconSize
            sourceSize.height: Style.headerButtonIconSize
        }

        Text {
            id: headerText
            anchors.top: headerIcon.bottom
            anchors.topMargin: Style.smallSpacing
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.text
            textFormat: Text.PlainText
            font: root.font
            color: Style.wynTrayFontColor
        }
    }
}
