import QtQuick
import QtQuick.Controls
import Style

BusyIndicator {
    id: root

    property color color: palette.windowText
    property string imageSource: "image://svgimage-custom-color/change.svg/"

    // Only the recolouring provider takes a colour after the file name.
    readonly property string effectiveSource: imageSource.startsWith("image://svgimage-custom-color/")
        ? imageSource + color : imageSource

    contentItem: Item {
        implicitWidth: Style.wynIconSize
        implicitHeight: Style.wynIconSize

        Image {
            id: busyImage
            objectName: "busyImage"
            anchors.centerIn: parent
            width: Style.wynIconSize
            height: Style.wynIconSize
            sourceSize.width: Style.wynIconSize
            sourceSize.height: Style.wynIconSize
            source: root.effectiveSource
            mipmap: true

            RotationAnimator {
                target: busyImage
                running: root.running
                from: 0
                to: 360
                loops: Animation.Infinite
                duration: Style.veryLongAnimationDuration
            }
        }
    }

    onRunningChanged: busyImage.rotation = 0
}
