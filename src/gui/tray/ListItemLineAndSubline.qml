import QtQuick
import QtQuick.Layouts
import Style

ColumnLayout {
    property string lineText: ""
    property string sublineText: ""
    property real titleFontSize: Style.unifiedSearchResultTitleFontSize
    property real sublineFontSize: Style.unifiedSearchResultSublineFontSize

    spacing: Style.standardSpacing

    EnforcedPlainTextLabel {
        objectName: "lineLabel"
        Layout.fillWidth: true
        text: parent.lineText
        elide: Text.ElideRight
        font.pixelSize: parent.titleFontSize
        color: palette.windowText
    }

    EnforcedPlainTextLabel {
        objectName: "sublineLabel"
        Layout.fillWidth: true
        text: parent.sublineText
        visible: text !== ""
        elide: Text.ElideRight
        font.pixelSize: parent.sublineFontSize
        color: palette.windowText
    }
}
