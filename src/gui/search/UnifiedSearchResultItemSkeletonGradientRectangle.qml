import QtQuick
import Style

Rectangle {
    id: root

    readonly property color progressGradientColor: Style.darkMode ? Qt.lighter(palette.light, 1.2) : Qt.darker(palette.light, 1.1)

    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: "transparent" }
        GradientStop { position: 0.4; color: root.progressGradientColor }
        GradientStop { position: 0.6; color: root.progressGradientColor }
        GradientStop { position: 1; color: "transparent" }
    }

    NumberAnimation on x {
        from: -root.width
        to: root.width
        duration: 1000
        loops: Animation.Infinite
        running: root.visible
    }
}
