import QtQuick
import QtQuick.Controls
import Style
import "../tray"

// One tag of a file, as a chip.
EnforcedPlainTextLabel {
    elide: Text.ElideRight
    padding: Style.smallSpacing

    background: Rectangle {
        color: palette.base
        border.width: Style.normalBorderWidth
        border.color: palette.dark
        radius: Style.veryRoundedButtonRadius
    }
}
