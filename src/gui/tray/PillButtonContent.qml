import QtQuick
import Style

// The text and the optional icon of a pill button; the text takes at most two lines and leaves
// room for the icon.
Row {
    id: content

    required property var button
    required property color textColor
    required property int wrapMode

    // The width the button asks for: the text on one line, the paddings and the icon.
    readonly property real naturalWidth: pillText.implicitWidth + leftPadding + rightPadding
        + (button.iconSource !== "" ? Style.wynPillIconSize + spacing : 0)

    spacing: Style.wynPillButtonVerticalPadding
    padding: Style.wynPillButtonVerticalPadding
    leftPadding: Style.wynPillButtonHorizontalPadding
    rightPadding: Style.wynPillButtonHorizontalPadding

    Text {
        id: pillText
        objectName: "pillText"
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, Math.max(0, content.button.width - content.leftPadding - content.rightPadding
            - (content.button.iconSource !== "" ? Style.wynPillIconSize + content.spacing : 0)))
        text: content.button.text
        textFormat: Text.PlainText
        color: content.textColor
        font.weight: Style.wynFontNormalWeight
        font.pixelSize: Style.wynFontHintPixelSize
        wrapMode: content.wrapMode
        maximumLineCount: 2
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
    }

    Image {
        anchors.verticalCenter: parent.verticalCenter
        visible: content.button.iconSource !== ""
        source: content.button.iconSource
        width: Style.wynPillIconSize
        height: Style.wynPillIconSize
        sourceSize.width: Style.wynPillIconSize
        sourceSize.height: Style.wynPillIconSize
    }
}
