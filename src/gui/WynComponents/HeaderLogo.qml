import QtQuick
import Style

Rectangle {
    color: Style.wynHeaderBannerColor

    Image {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: Style.wynHeaderLogoTopMargin
        width: parent.width - 2 * Style.wynHeaderLogoTopMargin
        cache: false
        fillMode: Image.PreserveAspectFit
        horizontalAlignment: Image.AlignLeft
        source: Style.wynHeaderLogoIconThemed
        sourceSize.width: width
        sourceSize.height: height
    }
}
