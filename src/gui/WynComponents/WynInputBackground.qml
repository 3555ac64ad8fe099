import QtQuick
import Style

// The frame behind the tray's text inputs.
Rectangle {
    anchors.fill: parent
    z: -1
    radius: Style.slightlyRoundedButtonRadius
    border.width: 2
    border.color: Style.wynTrayInputField
    color: Style.wynBackgroundColor
}
