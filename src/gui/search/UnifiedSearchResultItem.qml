import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Style
import "../tray"

RowLayout {
    id: unifiedSearchResultItemDetails

    property string title: ""
    property string subline: ""
    property string icons: ""
    property string iconPlaceholder: ""
    property bool iconsIsThumbnail: false
    property bool isRounded: false

    signal clicked

    property int iconWidth: iconsIsThumbnail && icons !== "" ? Style.unifiedSearchResultIconWidth : Style.unifiedSearchResultSmallIconWidth
    readonly property real iconLeftMargin: Style.trayHorizontalMargin + (Style.trayListItemIconSize - iconWidth) * 0.3
    readonly property real iconRightMargin: (Style.trayListItemIconSize - iconWidth) * 0.7

    spacing: Style.trayHorizontalMargin

    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.onPressAction: unifiedSearchResultItemDetails.clicked()

    Item {
        id: iconBox
        Layout.preferredWidth: unifiedSearchResultItemDetails.iconWidth
        Layout.preferredHeight: unifiedSearchResultItemDetails.iconWidth
        Layout.alignment: Qt.AlignVCenter
        Layout.leftMargin: unifiedSearchResultItemDetails.iconLeftMargin
        Layout.rightMargin: unifiedSearchResultItemDetails.iconRightMargin

        Image {
            id: unifiedSearchResultThumbnail
            objectName: "searchResultIcon"
            anchors.fill: parent
            visible: false
            asynchronous: true
            cache: true
            source: unifiedSearchResultItemDetails.icons !== "" ? "image://tray-image-provider/" + unifiedSearchResultItemDetails.icons : ""
            sourceSize.width: width
            sourceSize.height: height
        }

        OpacityMask {
            anchors.fill: parent
            visible: unifiedSearchResultItemDetails.icons !== ""
            source: unifiedSearchResultThumbnail
            maskSource: Rectangle {
                width: iconBox.width
                height: iconBox.height
                radius: unifiedSearchResultItemDetails.isRounded ? iconBox.width / 2 : 3
                visible: false
            }
        }

        Image {
            objectName: "searchResultPlaceholderIcon"
            anchors.fill: parent
            visible: unifiedSearchResultItemDetails.icons === "" && unifiedSearchResultItemDetails.iconPlaceholder !== ""
            source: visible ? "image://tray-image-provider/" + unifiedSearchResultItemDetails.iconPlaceholder : ""
            sourceSize.width: unifiedSearchResultItemDetails.iconWidth
            sourceSize.height: unifiedSearchResultItemDetails.iconWidth
        }
    }

    ListItemLineAndSubline {
        objectName: "searchResultText"
        Layout.fillWidth: true
        Layout.rightMargin: Style.trayHorizontalMargin
        spacing: Style.standardSpacing
        lineText: unifiedSearchResultItemDetails.title.replace(/[\r\n]+/g, " ")
        sublineText: unifiedSearchResultItemDetails.subline.replace(/[\r\n]+/g, " ")
    }
}
