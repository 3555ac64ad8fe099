import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brennik.doduvozired.desktopclient
import "../tray"

Rectangle {
    id: header

    readonly property alias currentAccountHeaderButton: currentAccountHeaderButton
    readonly property alias openLocalFolderButton: openLocalFolderButton
    property real maxMenuHeight: Style.trayWindowHeight

    signal featuredAppButtonClicked

    color: Style.wynBackgroundColor
    radius: 0
    clip: true
    height: Style.wynTrayHeaderHeight + 2 * Style.wynHeaderTopMargin

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Style.wynTrayHeaderMargin
        anchors.rightMargin: Style.wynTrayHeaderMargin
        anchors.topMargin: Style.wynHeaderTopMargin
        anchors.bottomMargin: Style.wynHeaderTopMargin
        spacing: 0

        TrayWindowAccountMenu {
            id: currentAccountHeaderButton
            objectName: "currentAccountHeaderButton"
            Layout.preferredWidth: Style.wynAccountButtonWidth
            Layout.preferredHeight: Style.wynAccountButtonHeight
            maxMenuHeight: header.maxMenuHeight
        }

        Item {
            Layout.fillWidth: true
        }

        HeaderButton {
            objectName: "websiteButton"
            Layout.rightMargin: 2
            icon.source: Style.wynWebsiteIcon
            text: qsTr("Website")
            onClicked: UserModel.openCurrentAccountServer()
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Open Vantory in browser")
        }

        TrayFoldersMenuButton {
            id: openLocalFolderButton
            objectName: "openLocalFolderButton"
            currentUser: UserModel.currentUser
            onClicked: {
                if (userHasGroupFolders) {
                    toggleMenuOpen();
                } else {
                    UserModel.openCurrentAccountLocalFolder();
                }
            }
            onFolderEntryTriggered: (fullFolderPath, isGroupFolder) => {
                if (isGroupFolder) {
                    UserModel.openCurrentAccountFolderFromTrayInfo(fullFolderPath);
                } else {
                    UserModel.openCurrentAccountLocalFolder();
                }
            }
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Open local or team folders")
        }

        HeaderButton {
            objectName: "featuredAppButton"
            visible: UserModel.currentUser !== null && UserModel.currentUser.isAssistantEnabled
            icon.source: UserModel.currentUser ? UserModel.currentUser.featuredAppIcon + "/" + palette.windowText : ""
            text: UserModel.currentUser ? UserModel.currentUser.featuredAppAccessibleName : ""
            onClicked: header.featuredAppButtonClicked()
            Accessible.role: Accessible.Button
            Accessible.name: UserModel.currentUser ? UserModel.currentUser.featuredAppAccessibleName : ""
        }
    }
}
