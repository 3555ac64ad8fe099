import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brennik.doduvozired.desktopclient
import "../WynComponents"

Button {
    id: root

    readonly property alias accountMenu: accountMenu
    property real maxMenuHeight: Style.trayWindowHeight

    display: AbstractButton.IconOnly
    flat: true
    hoverEnabled: true

    Accessible.role: Accessible.ButtonMenu
    Accessible.name: qsTr("Current account")

    background: Rectangle {
        radius: Style.wynCornerRadius
        color: root.pressed ? Style.wynButtonPressed
             : (root.hovered || root.visualFocus) ? Style.wynAccountMenuHover
             : accountMenu.visible ? Style.wynSelectedColor : "transparent"
    }

    onClicked: {
        syncPauseButton.text = Systray.syncIsPaused ? qsTr("Resume sync for all") : qsTr("Pause sync for all");
        if (accountMenu.visible) {
            accountMenu.close();
        } else {
            accountMenu.open();
        }
    }

    // The rows are made again whenever the menu closes or the button shows, so that they show the
    // accounts as they are now.
    function rebuildAccountRows() {
        userLineInstantiator.active = false;
        userLineInstantiator.active = true;
    }
    onVisibleChanged: rebuildAccountRows()

    Menu {
        id: accountMenu
        objectName: "accountMenu"

        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        padding: 0
        x: root.x + 2
        y: root.y + Style.trayWindowHeaderHeight + 2
        width: Style.wynAccountMenuWidth
        height: Math.min(implicitHeight, root.maxMenuHeight)
        closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape
        clip: true

        onClosed: root.rebuildAccountRows()

        background: Rectangle {
            color: Style.wynBackgroundColor
            border.color: Style.wynBorderColor
            radius: Style.wynCornerRadius
        }

        contentItem: ScrollView {
            id: accountMenuScroll
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                implicitHeight: contentHeight
                model: accountMenu.contentModel
                interactive: true
                clip: true
                currentIndex: accountMenu.currentIndex
            }

            WheelHandler {
                target: accountMenuScroll.contentItem
            }
        }

        Instantiator {
            id: userLineInstantiator
            model: UserModel
            delegate: UserLine {
                objectName: "userLine"
                width: Style.wynAccountMenuWidth
                maxMenuHeight: root.maxMenuHeight
                onRequestCloseAccountMenu: accountMenu.close()
                onClicked: UserModel.currentUserId = index
            }
            onObjectAdded: (index, object) => accountMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => accountMenu.removeItem(object)
        }

        MenuSeparator {
            contentItem: Rectangle {
                implicitHeight: 1
                color: Style.wynBorderColor
            }
        }

        AccountMenuItem {
            id: addAccountButton
            objectName: "addAccountEntry"
            icon.source: Style.wynDarkPlus
            text: qsTr("Add account")
            visible: Systray.enableAddAccount
            onClicked: UserModel.addAccount()
        }

        MenuSeparator {
            contentItem: Rectangle {
                implicitHeight: 1
                color: Style.wynBorderColor
            }
        }

        AccountMenuItem {
            id: syncPauseButton
            objectName: "pauseEntry"
            enabled: Systray.anySyncFolders
            visible: Systray.anySyncFolders
            text: Systray.syncIsPaused ? qsTr("Resume sync for all") : qsTr("Pause sync for all")
            icon.source: Systray.syncIsPaused ? Style.wynAccountResume : Style.wynAccountPause
            onClicked: Systray.syncIsPaused = !Systray.syncIsPaused
        }

        AccountMenuItem {
            objectName: "settingsEntry"
            icon.source: Style.wynAccountSettings
            text: qsTr("Settings")
            onClicked: Systray.openSettings()
        }

        AccountMenuItem {
            objectName: "exitEntry"
            icon.source: Style.wynAccountQuit
            text: qsTr("Exit")
            onClicked: Systray.shutdown()
        }
    }

    contentItem: RowLayout {
        implicitWidth: Style.wynAccountButtonWidth
        implicitHeight: Style.wynAccountButtonHeight
        spacing: 0

        Image {
            id: currentAccountAvatar
            objectName: "currentAccountAvatar"
            Layout.leftMargin: Style.wynAccountButtonLeftMargin
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: Style.accountAvatarSize
            Layout.preferredHeight: Style.accountAvatarSize
            cache: false
            // The header is as light as the window: a white silhouette would not show on it.
            source: (UserModel.currentUser && UserModel.currentUser.avatar !== "") ? UserModel.currentUser.avatar
                  : Style.darkMode ? "image://avatars/fallbackWhite" : "image://avatars/fallbackBlack"
            sourceSize.width: Style.accountAvatarSize
            sourceSize.height: Style.accountAvatarSize
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Current account avatar")
        }

        ColumnLayout {
            Layout.leftMargin: Style.wynSmallMargin
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 0

            EnforcedPlainTextLabel {
                objectName: "currentAccountName"
                Layout.preferredWidth: Style.wynAccountLabelWidth
                text: UserModel.currentUser ? UserModel.currentUser.name : ""
                elide: Text.ElideRight
                color: Style.currentUserHeaderTextColor
                font: root.font
            }

            RowLayout {
                visible: UserModel.currentUser !== null && UserModel.currentUser.isConnected
                    && UserModel.currentUser.serverHasUserStatus
                spacing: Style.accountLabelsSpacing

                // As wide as its glyph: a narrower box lets the emoji run into the message.
                EnforcedPlainTextLabel {
                    objectName: "currentAccountStatusEmoji"
                    visible: text !== ""
                    text: UserModel.currentUser ? UserModel.currentUser.statusEmoji : ""
                }

                EnforcedPlainTextLabel {
                    objectName: "currentAccountStatusMessage"
                    Layout.preferredWidth: Style.currentAccountLabelWidth
                    visible: text !== ""
                    text: UserModel.currentUser ? UserModel.currentUser.statusMessage : ""
                    elide: Text.ElideRight
                    color: Style.currentUserHeaderTextColor
                    font: root.font
                }
            }
        }

        Image {
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            Layout.rightMargin: Style.wynAccountButtonRightMargin
            source: "image://svgimage-custom-color/caret-down.svg/" + Style.wynTrayFontColor
            sourceSize.width: 14
            sourceSize.height: 14
            Accessible.role: Accessible.PopupMenu
            Accessible.name: qsTr("Account switcher and settings menu")
        }
    }
}
