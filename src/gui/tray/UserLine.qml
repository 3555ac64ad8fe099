import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brennik.doduvozired.desktopclient
import "../WynComponents"

AbstractButton {
    id: userLine

    required property int index
    required property string name
    required property string server
    required property string avatar
    required property bool isConnected
    required property bool serverHasUserStatus
    required property string statusEmoji
    required property string statusMessage
    required property bool syncStatusOk
    required property url syncStatusIcon
    required property bool canLogout

    // The tallest a menu of the window may be.
    property real maxMenuHeight: Style.trayWindowHeight

    signal requestCloseAccountMenu

    // A status line makes three lines of text, more than the usual row holds: the row then
    // grows to hold them rather than letting them run over its edges.
    height: Math.max(Style.wynAccountMenuHeight, textColumn.implicitHeight + topPadding + bottomPadding)
    leftPadding: 16
    topPadding: 8
    bottomPadding: 8
    hoverEnabled: true

    Accessible.role: Accessible.MenuItem
    Accessible.name: qsTr("Switch to account") + " " + name

    readonly property color statusTextColor: {
        if (!parent || !parent.palette) {
            return Style.wynTrayFontColor;
        }
        if (!parent.enabled) {
            return parent.palette.mid;
        }
        if (parent.highlighted || parent.down) {
            return parent.palette.highlightedText;
        }
        return parent.palette.text;
    }

    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: 0
            color: (userLine.hovered || userLine.visualFocus) && !moreButton.hovered ? Style.wynAccountMenuHover : "transparent"
        }
    }

    contentItem: RowLayout {
        spacing: 8

        Image {
            objectName: "userLineAvatar"
            Layout.preferredWidth: Math.min(Style.accountAvatarSize, userLine.availableHeight)
            Layout.preferredHeight: Math.min(Style.accountAvatarSize, userLine.availableHeight)
            Layout.alignment: Qt.AlignVCenter
            cache: false
            sourceSize.width: width
            sourceSize.height: height
            source: userLine.avatar !== "" ? userLine.avatar
                  : Style.darkMode ? "image://avatars/fallbackWhite" : "image://avatars/fallbackBlack"
        }

        ColumnLayout {
            id: textColumn
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: Style.extraExtraSmallSpacing

            EnforcedPlainTextLabel {
                objectName: "userLineName"
                Layout.fillWidth: true
                Layout.fillHeight: true
                verticalAlignment: Text.AlignBottom
                text: userLine.name
                elide: Text.ElideRight
                font: userLine.font
                color: Style.wynTrayFontColor
            }

            EnforcedPlainTextLabel {
                objectName: "userLineServer"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.bottomMargin: 5
                verticalAlignment: Text.AlignTop
                text: userLine.server
                elide: Text.ElideRight
                font.pixelSize: Style.subLinePixelSize
                color: Style.wynTrayFontColor
            }

            RowLayout {
                objectName: "userLineStatus"
                Layout.fillWidth: true
                visible: userLine.isConnected && userLine.serverHasUserStatus
                    && (userLine.statusEmoji !== "" || userLine.statusMessage !== "")

                EnforcedPlainTextLabel {
                    objectName: "userLineStatusEmoji"
                    visible: userLine.statusEmoji !== ""
                    text: userLine.statusEmoji
                    color: userLine.statusTextColor
                }

                EnforcedPlainTextLabel {
                    objectName: "userLineStatusMessage"
                    Layout.fillWidth: true
                    visible: userLine.statusMessage !== ""
                    text: userLine.statusMessage
                    elide: Text.ElideRight
                    leftPadding: 4
                    font.pixelSize: Style.subLinePixelSize
                    color: userLine.statusTextColor
                }
            }
        }

        ColumnLayout {
            Layout.preferredWidth: Style.headerButtonIconSize
            Layout.fillHeight: true

            Image {
                objectName: "userLineSyncStatus"
                Layout.alignment: Qt.AlignCenter
                visible: !userLine.syncStatusOk
                source: userLine.syncStatusIcon
                cache: false
                sourceSize.width: Style.accountAvatarStateIndicatorSize + Style.trayFolderStatusIndicatorSizeOffset
                sourceSize.height: Style.accountAvatarStateIndicatorSize + Style.trayFolderStatusIndicatorSizeOffset
                Accessible.role: Accessible.Indicator
                Accessible.name: qsTr("Account sync status requires attention")
            }
        }

        IconButton {
            id: moreButton
            objectName: "userLineMoreButton"
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Layout.rightMargin: 16
            flat: true
            iconSource: Style.wynMore
            iconSourceHovered: Style.wynMoreHover
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTr("Account actions")
            onClicked: userMoreButtonMenu.visible ? userMoreButtonMenu.close() : userMoreButtonMenu.popup()
        }
    }

    Menu {
        id: userMoreButtonMenu
        objectName: "accountActionsMenu"
        width: Style.wynAccountMenuWidth
        height: Math.min(implicitHeight, userLine.maxMenuHeight)
        padding: 0
        closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

        background: Rectangle {
            radius: Style.wynCornerRadius
            color: Style.wynBackgroundColor
            border.color: Style.wynBorderColor
        }

        AccountMenuItem {
            objectName: "setStatusEntry"
            width: parent ? parent.width : Style.wynAccountMenuWidth
            text: qsTr("Set status")
            visible: userLine.isConnected && userLine.serverHasUserStatus
            font: userLine.font
            onClicked: {
                // The tray window hosts the status dialog. Asked first: closing the menus
                // rebuilds this row.
                const trayWindow = userLine.Window.window;
                if (trayWindow && typeof trayWindow.openUserStatusDrawer === "function") {
                    trayWindow.openUserStatusDrawer(userLine.index);
                }
                userMoreButtonMenu.close();
                userLine.requestCloseAccountMenu();
            }
        }

        AccountMenuItem {
            objectName: "logInOutEntry"
            width: parent ? parent.width : Style.wynAccountMenuWidth
            icon.source: Style.wynLogout
            text: userLine.isConnected ? qsTr("Log out") : qsTr("Log in")
            enabled: userLine.canLogout
            font: userLine.font
            onClicked: {
                if (userLine.isConnected) {
                    UserModel.logout(userLine.index);
                } else {
                    UserModel.login(userLine.index);
                }
                userMoreButtonMenu.close();
                userLine.requestCloseAccountMenu();
            }
        }

        AccountMenuItem {
            objectName: "removeAccountEntry"
            width: parent ? parent.width : Style.wynAccountMenuWidth
            icon.source: Style.wynDelete
            text: qsTr("Remove account")
            font: userLine.font
            onClicked: {
                userMoreButtonMenu.close();
                userLine.requestCloseAccountMenu();
                UserModel.removeAccount(userLine.index);
            }
        }
    }
}
