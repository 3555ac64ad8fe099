import QtQuick
import QtQuick.Controls
import Style

Button {
    id: root

    property string iconSource: ""
    property string toolTipText: ""
    property bool isMouseOver: false
    property bool removeBorder: false
    property color textColor: Style.wynTrayFontColor
    property color backgroundColor: Style.wynPillButtonSecondaryBackgroundColor

    hoverEnabled: false
    implicitWidth: pillContent.naturalWidth
    implicitHeight: pillContent.implicitHeight + 2 * Style.wynPillButtonVerticalPadding

    contentItem: Item {
        PillButtonContent {
            id: pillContent
            anchors.centerIn: parent
            button: root
            textColor: root.textColor
            wrapMode: Text.WordWrap
        }
    }

    background: Rectangle {
        radius: height / 2
        color: root.backgroundColor
        border.color: Style.wynPillButtonBorderColor
        border.width: root.removeBorder ? 0 : 2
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

    TrayToolTip {
        visible: root.isMouseOver && root.toolTipText !== ""
        text: root.toolTipText
    }
}
