import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../tray"

ColumnLayout {
    id: unifiedSearchResultNothingFound

    required property string text

    spacing: Style.standardSpacing
    anchors.leftMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
    anchors.rightMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin

    Image {
        Layout.alignment: Qt.AlignHCenter
        source: "image://svgimage-custom-color/magnifying-glass.svg/" + palette.windowText
        sourceSize.width: Style.trayWindowHeaderHeight / 2
        sourceSize.height: Style.trayWindowHeaderHeight / 2
    }

    Label {
        Layout.fillWidth: true
        Layout.preferredHeight: Style.trayWindowHeaderHeight / 2
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: qsTr("No results for")
        font.pixelSize: Style.unifiedSearchPlaceholderViewSublineFontPixelSize
        wrapMode: Text.Wrap
        color: palette.windowText
    }

    EnforcedPlainTextLabel {
        objectName: "nothingFoundTerm"
        Layout.fillWidth: true
        Layout.preferredHeight: Style.trayWindowHeaderHeight / 2
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: unifiedSearchResultNothingFound.text
        font.pixelSize: Style.unifiedSearchPlaceholderViewTitleFontPixelSize
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        color: palette.windowText
    }
}
