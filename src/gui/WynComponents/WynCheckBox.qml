import QtQuick
import QtQuick.Controls
import Style

CheckBox {
    id: control

    property color accentColor: Style.wynCheckboxAccentColor

    hoverEnabled: false
    palette.base: Style.wynBackgroundColor

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        color: Style.wynTrayFontColor
        font: control.font
        leftPadding: control.indicator.width + control.spacing
        verticalAlignment: Text.AlignVCenter
    }

    indicator: Rectangle {
        implicitWidth: 20
        implicitHeight: 20
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: 3
        border.width: Style.thickBorderWidth
        border.color: control.checked ? control.accentColor : Style.wynTrayInputField
        color: control.checked ? control.accentColor : Style.wynBackgroundColor

        Image {
            anchors.centerIn: parent
            width: parent.width * 0.65
            height: width
            sourceSize.width: width
            sourceSize.height: height
            visible: control.checked
            source: "image://svgimage-custom-color/check.svg/white"
        }
    }
}
