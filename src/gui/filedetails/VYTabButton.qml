import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// A tab with a recoloured icon above its label and an underline.
TabButton {
    id: tabButton

    property string svgCustomColorSource: ""

    padding: Style.smallSpacing

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        color: tabButton.pressed ? palette.highlight : "transparent"
    }

    contentItem: ColumnLayout {
        id: tabButtonLayout

        // The bold label's width, so that the underline does not jump when the tab is checked.
        FontMetrics {
            id: boldMetrics
            font.family: tabButton.font.family
            font.pixelSize: tabButton.font.pixelSize
            font.bold: true
        }

        Image {
            Layout.fillWidth: true
            Layout.preferredHeight: 20
            Layout.margins: tabButton.checked ? 0 : 2
            horizontalAlignment: Image.AlignHCenter
            verticalAlignment: Image.AlignVCenter
            fillMode: Image.PreserveAspectFit
            source: tabButton.svgCustomColorSource === "" ? ""
                : tabButton.svgCustomColorSource + "/" + (tabButton.checked || tabButton.hovered ? palette.buttonText : palette.windowText)
            sourceSize.width: 32
            sourceSize.height: 32
        }

        Label {
            Layout.fillWidth: true
            text: tabButton.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            font.bold: tabButton.checked
            elide: Text.ElideRight
        }

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: boldMetrics.advanceWidth(tabButton.text) + Style.standardSpacing * 2
            Layout.preferredHeight: 2
            color: tabButton.checked || tabButton.hovered ? palette.highlight : palette.base
        }
    }
}
