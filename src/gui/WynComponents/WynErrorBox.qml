import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../tray"

Item {
    id: errorBox

    property string text: ""

    implicitHeight: errorMessageLayout.implicitHeight + 2 * Style.standardSpacing

    Rectangle {
        anchors.fill: parent
        color: Style.tintedFill(Style.wynErrorBoxBorder, 0.2)
        border.color: Style.wynErrorBoxBorder
        border.width: Style.thickBorderWidth
        radius: Style.wynCornerRadius
    }

    GridLayout {
        id: errorMessageLayout
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        columns: 2

        Image {
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Layout.rightMargin: Style.standardSpacing
            sourceSize.width: 24
            sourceSize.height: 24
            source: Style.wynErrorBoxIcon
        }

        Label {
            Layout.fillWidth: true
            text: qsTr("Error")
            color: Style.wynErrorBoxText
            font.pixelSize: Style.wynFontPixelSize
            font.weight: Style.wynFontBoldWeight
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.columnSpan: 2
            text: errorBox.text
            wrapMode: Text.WordWrap
            color: Style.wynErrorBoxText
            font.pixelSize: Style.wynFontErrortextPixelSize
            font.weight: Font.Normal
        }
    }
}
