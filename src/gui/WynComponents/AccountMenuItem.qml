import QtQuick
import QtQuick.Controls
import Style

MenuItem {
    id: root

    font.pixelSize: Style.wynFontPixelSize
    hoverEnabled: true
    height: visible ? implicitHeight : 0
    leftPadding: Style.wynMediumMargin
    topPadding: Style.wynAccountMenuItemPadding
    bottomPadding: Style.wynAccountMenuItemPadding
    spacing: 8

    icon.width: Style.smallIconSize
    icon.height: Style.smallIconSize
    icon.color: Style.wynIconDarkColor

    Accessible.role: Accessible.MenuItem
    Accessible.name: text
    Accessible.onPressAction: root.clicked()

    background: Item {
        implicitHeight: 30

        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: 0
            color: root.pressed ? Style.wynButtonPressed
                 : (root.hovered || root.visualFocus) ? Style.wynAccountMenuHover : "transparent"
        }
    }

    Component.onCompleted: {
        if (contentItem && contentItem.color !== undefined) {
            contentItem.color = Qt.binding(() => Style.wynTrayFontColor);
        }
    }
}
