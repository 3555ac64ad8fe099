import QtQuick
import QtQuick.Controls
import Style

Button {
    id: root

    property string iconSource: ""
    property int textWrapMode: Text.WordWrap
    property bool isMouseOver: false

    hoverEnabled: false
    implicitWidth: pillContent.naturalWidth
    implicitHeight: pillContent.implicitHeight + 2 * Style.wynPillButtonVerticalPadding

    contentItem: Item {
        PillButtonContent {
            id: pillContent
            anchors.centerIn: parent
            button: root
            textColor: "white"
            wrapMode: root.textWrapMode
        }
    }

    background: Rectangle {
        radius: height / 2
        color: Style.wynPillButtonPrimaryBackgroundColor
        border.color: Style.wynPillButtonBorderColor
        border.width: 2
        opacity: root.isMouseOver ? Style.wynPillButtonHoverOpacity : 1

        Behavior on opacity {
            NumberAnimation { duration: Style.shortAnimationDuration }
        }

        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
            onContainsMouseChanged: root.isMouseOver = containsMouse
        }
    }
}
