import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

Item {
    id: errorBox

    signal closeButtonClicked

    property string text: ""
    property color backgroundColor: Style.errorBoxBackgroundColor
    property bool showCloseButton: false

    implicitHeight: errorMessageLayout.implicitHeight + 2 * Style.standardSpacing

    Rectangle {
        id: solidStripe
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: Style.errorBoxStripeWidth
        color: errorBox.backgroundColor
    }

    Rectangle {
        anchors.fill: parent
        color: errorBox.backgroundColor
        opacity: 0.2
    }

    GridLayout {
        id: errorMessageLayout
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        anchors.leftMargin: Style.standardSpacing + solidStripe.width
        columns: 2

        Label {
            Layout.fillWidth: true
            color: palette.windowText
            font.bold: true
            text: qsTr("Error")
            visible: errorBox.showCloseButton
        }

        Button {
            objectName: "errorBoxCloseButton"
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: Style.iconButtonWidth
            background: null
            icon.color: "transparent"
            icon.source: "image://svgimage-custom-color/close.svg/" + palette.buttonText
            visible: errorBox.showCloseButton
            enabled: visible
            onClicked: errorBox.closeButtonClicked()
        }

        EnforcedPlainTextLabel {
            objectName: "errorBoxMessage"
            Layout.fillWidth: true
            Layout.columnSpan: 2
            color: palette.windowText
            wrapMode: Text.WordWrap
            text: errorBox.text
        }
    }
}
