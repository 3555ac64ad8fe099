import QtQuick
import QtQuick.Controls
import Style
import "../WynComponents"

HeaderButton {
    id: root

    required property var currentUser
    readonly property bool userHasGroupFolders: currentUser !== null && currentUser.groupFolders.length > 0
    property bool isMenuVisible: false

    signal folderEntryTriggered(string fullFolderPath, bool isGroupFolder)

    function openMenu() {
        if (foldersMenuLoader.item) {
            foldersMenuLoader.item.open();
        }
    }
    function closeMenu() {
        if (foldersMenuLoader.item) {
            foldersMenuLoader.item.close();
        }
    }
    function toggleMenuOpen() {
        if (isMenuVisible) {
            closeMenu();
        } else {
            openMenu();
        }
    }

    icon.source: Style.wynFolderIcon
    text: qsTr("Files")
    implicitWidth: contentItem.implicitWidth
    visible: currentUser !== null && currentUser.hasLocalFolder

    readonly property string toolTipText: userHasGroupFolders ? qsTr("Open local or team folders") : qsTr("Open local folder")

    Accessible.role: userHasGroupFolders ? Accessible.ButtonMenu : Accessible.Button
    Accessible.name: toolTipText

    TrayToolTip {
        visible: root.hovered && !root.isMenuVisible
        text: root.toolTipText
    }

    Image {
        objectName: "foldersCaret"
        visible: root.userHasGroupFolders
        anchors.left: parent.horizontalCenter
        anchors.leftMargin: Style.headerButtonIconSize / 2
        anchors.top: parent.top
        anchors.topMargin: Style.standardSpacing + (Style.headerButtonIconSize - height) / 2
        width: root.contentItem.width * Style.trayFoldersMenuButtonDropDownCaretIconSizeFraction
        height: width
        sourceSize.width: width
        sourceSize.height: height
        source: "image://svgimage-custom-color/caret-down.svg/" + palette.windowText
    }

    Loader {
        id: foldersMenuLoader
        active: root.userHasGroupFolders
        sourceComponent: AutoSizingMenu {
            id: foldersMenu
            objectName: "foldersMenu"
            x: Style.trayWindowMenuOffsetX
            y: root.y + root.height + Style.trayWindowMenuOffsetY
            width: Style.trayWindowWidth * Style.trayWindowMenuWidthFactor
            height: implicitHeight + y > Style.trayWindowHeight ? Style.trayWindowHeight - y : implicitHeight
            closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

            onVisibleChanged: root.isMenuVisible = visible

            background: Rectangle {
                color: Style.wynBackgroundColor
                border.color: Style.wynBorderColor
                radius: Style.wynCornerRadius
            }

            contentItem: ScrollView {
                id: foldersScroll
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                Accessible.role: Accessible.PopupMenu
                Accessible.name: qsTr("User group and local folders menu")

                ListView {
                    id: foldersList
                    implicitHeight: contentHeight
                    clip: true
                    model: root.currentUser ? root.currentUser.groupFolders : []
                    delegate: TrayFolderListItem {
                        required property var modelData
                        objectName: "folderEntry"
                        width: foldersList.width
                        height: Style.standardPrimaryButtonHeight
                        text: modelData.name
                        subline: modelData.parentPath
                        toolTipText: (modelData.isGroupFolder ? qsTr("Open team folder %1") : qsTr("Open local folder %1"))
                            .arg("\"" + modelData.fullPath + "\"")
                        backgroundIconSource: "image://svgimage-custom-color/folder.svg/" + palette.windowText
                        // Drawn in the window colour: in the folder's own colour it vanished into the folder.
                        iconSource: modelData.isGroupFolder ? "image://svgimage-custom-color/account-group.svg/" + Style.wynBackgroundColor : ""
                        Accessible.name: qsTr("Open %1 in file explorer").arg(modelData.name)
                        onTriggered: {
                            foldersMenu.close();
                            root.folderEntryTriggered(modelData.fullPath, modelData.isGroupFolder);
                        }
                    }
                }

                WheelHandler {
                    target: foldersScroll.contentItem
                }
            }
        }
    }
}
