import QtQuick
import QtQuick.Controls
import Style

Button {
    id: root

    property string iconSource: ""
    property string iconSourceHovered: iconSource
    property bool isMouseOver: false
    property bool isActive: false
    property bool customHoverEnabled: true
    property string toolTipText: ""

    hoverEnabled: false
    display: AbstractButton.IconOnly
    implicitWidth: 24
    implicitHeight: 24
    padding: 0

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            width: Style.wynPillIconSize
            height: Style.wynPillIconSize
            sourceSize.width: Style.wynPillIconSize
            sourceSize.height: Style.wynPillIconSize
            fillMode: Image.PreserveAspectFit
            source: root.isMouseOver ? root.iconSourceHovered : root.iconSource
        }
    }

    background: Rectangle {
        implicitWidth: 24
        implicitHeight: 24
        radius: height / 2
        color: root.isMouseOver && root.pressed ? Style.wynActionPressed
             : root.isMouseOver ? Style.wynActionHover : "transparent"

        Behavior on color {
            ColorAnimation { duration: Style.shortAnimationDuration }
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: root.customHoverEnabled
        hoverEnabled: root.customHoverEnabled
        acceptedButtons: Qt.NoButton
        onContainsMouseChanged: root.isMouseOver = containsMouse
    }

    TrayToolTip {
        visible: root.isMouseOver && root.toolTipText !== ""
        text: root.toolTipText
    }
}
