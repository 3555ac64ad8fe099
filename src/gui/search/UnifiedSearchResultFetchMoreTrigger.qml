import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../tray"

ColumnLayout {
    id: unifiedSearchResultItemFetchMore

    property bool isFetchMoreInProgress: false
    property bool isWithinViewPort: false

    signal clicked

    Accessible.role: Accessible.ListItem
    Accessible.name: unifiedSearchResultItemFetchMoreText.text
    Accessible.onPressAction: unifiedSearchResultItemFetchMore.clicked()

    Label {
        id: unifiedSearchResultItemFetchMoreText
        objectName: "fetchMoreLabel"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: Style.trayHorizontalMargin
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Load more results")
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        font.pixelSize: Style.unifiedSearchResultTitleFontSize
        color: palette.windowText
        visible: !unifiedSearchResultItemFetchMore.isFetchMoreInProgress
    }

    VYBusyIndicator {
        objectName: "fetchMoreBusyIndicator"
        Layout.alignment: Qt.AlignCenter
        Layout.preferredWidth: unifiedSearchResultItemFetchMore.height * 0.7
        Layout.preferredHeight: unifiedSearchResultItemFetchMore.height * 0.7
        visible: unifiedSearchResultItemFetchMore.isFetchMoreInProgress && unifiedSearchResultItemFetchMore.isWithinViewPort
        running: visible
    }
}
