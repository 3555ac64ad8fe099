import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

ColumnLayout {
    spacing: Style.standardSpacing

    Item {
        Layout.fillHeight: true
    }

    Image {
        Layout.alignment: Qt.AlignHCenter
        source: "image://svgimage-custom-color/magnifying-glass.svg/" + palette.windowText
        sourceSize.width: Style.trayWindowHeaderHeight / 2
        sourceSize.height: Style.trayWindowHeaderHeight / 2
    }

    Label {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("Start typing to search")
        font.pixelSize: Style.unifiedSearchPlaceholderViewSublineFontPixelSize
        wrapMode: Text.Wrap
        color: palette.windowText
    }

    Item {
        Layout.fillHeight: true
    }
}
