import QtQuick
import QtQuick.Controls.Basic as Basic
import Style

Basic.ProgressBar {
    id: control

    property color fillColor: Style.vyBlue

    background: Rectangle {
        implicitWidth: Style.progressBarWidth
        implicitHeight: Style.progressBarBackgroundHeight
        radius: Style.progressBarRadius
        color: palette.base
        border.color: palette.dark
        border.width: Style.progressBarBackgroundBorderWidth
    }

    contentItem: Item {
        implicitWidth: Style.progressBarWidth
        implicitHeight: Style.progressBarContentHeight

        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: Style.progressBarRadius
            color: control.fillColor
            border.color: palette.dark
            border.width: Style.progressBarContentBorderWidth
        }
    }
}
