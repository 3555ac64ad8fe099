import QtQuick
import QtQuick.Controls
import Style
import "../tray"

TextField {
    id: trayWindowUnifiedSearchTextField

    property bool isSearchInProgress: false
    readonly property color textFieldIconsColor: Style.wynSearchFieldContent
    readonly property int textFieldIconsOffset: Style.smallSpacing
    readonly property double textFieldIconsScaleFactor: 0.6
    readonly property int textFieldHorizontalPaddingOffset: Style.smallSpacing

    signal clearText

    implicitHeight: Math.max(Style.talkReplyTextFieldPreferredHeight, contentHeight)
    topPadding: topInset
    bottomPadding: bottomInset
    leftPadding: textFieldHorizontalPaddingOffset
        + (isSearchInProgress ? busyIndicator.width : searchIcon.width) + textFieldHorizontalPaddingOffset
    rightPadding: textFieldHorizontalPaddingOffset + (clearTextButton.visible ? clearTextButton.width : 0)
        + textFieldHorizontalPaddingOffset
    verticalAlignment: Qt.AlignVCenter

    placeholderText: qsTr("Search files …")
    placeholderTextColor: textFieldIconsColor
    color: Style.wynTrayFontColor
    selectByMouse: true

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        border.color: Style.wynMenuBorder
        border.width: 1
        color: Style.wynBackgroundColor
    }

    Image {
        id: searchIcon
        objectName: "searchIcon"
        anchors.left: parent.left
        anchors.leftMargin: parent.textFieldIconsOffset
        anchors.top: parent.top
        anchors.topMargin: 2
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 2
        width: height
        fillMode: Image.PreserveAspectFit
        smooth: true
        visible: !trayWindowUnifiedSearchTextField.isSearchInProgress
        source: "image://svgimage-custom-color/search.svg" + "/" + trayWindowUnifiedSearchTextField.textFieldIconsColor
        sourceSize: Qt.size(width * trayWindowUnifiedSearchTextField.textFieldIconsScaleFactor,
            height * trayWindowUnifiedSearchTextField.textFieldIconsScaleFactor)
    }

    VYBusyIndicator {
        id: busyIndicator
        objectName: "searchBusyIndicator"
        anchors.left: parent.left
        anchors.leftMargin: parent.textFieldIconsOffset
        anchors.top: parent.top
        anchors.topMargin: 2
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 2
        width: height
        padding: 0
        color: trayWindowUnifiedSearchTextField.textFieldIconsColor
        visible: trayWindowUnifiedSearchTextField.isSearchInProgress
        running: visible
    }

    Image {
        id: clearTextButton
        objectName: "clearSearchButton"
        anchors.right: parent.right
        anchors.rightMargin: parent.textFieldIconsOffset
        anchors.top: parent.top
        anchors.topMargin: 2
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 2
        width: height
        fillMode: Image.PreserveAspectFit
        smooth: true
        visible: trayWindowUnifiedSearchTextField.text !== ""
        source: "image://svgimage-custom-color/clear.svg" + "/" + trayWindowUnifiedSearchTextField.textFieldIconsColor
        sourceSize: Qt.size(width * trayWindowUnifiedSearchTextField.textFieldIconsScaleFactor,
            height * trayWindowUnifiedSearchTextField.textFieldIconsScaleFactor)

        MouseArea {
            anchors.fill: parent
            onClicked: trayWindowUnifiedSearchTextField.clearText()
        }
    }
}
