import QtQuick
import QtQuick.Controls
import Style

// The tool tip of the tray's buttons and rows, in the tray's colours.
ToolTip {
    id: toolTip

    contentItem: Text {
        objectName: "trayToolTipText"
        text: toolTip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Style.wynTrayFontColor
        font.family: Style.wynOpenSansRegular
    }
    background: Rectangle {
        color: Style.wynBackgroundColor
        border.color: Style.wynBorderColor
        border.width: 1
        radius: 4
    }
}
