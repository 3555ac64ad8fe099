pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import com.brennik.doduvozired.desktopclient
import Style
import "../tray"

// The server's actions for one file; a click runs one and shows the server's answer, which opens
// its link. The answer comes from the server: it is shown as plain text and only the model's
// link is ever opened.
ApplicationWindow {
    id: root

    property var accountState: null
    property string localPath: ""
    property string shortLocalPath: ""
    property string fileId: ""
    property string remoteItemPath: ""
    readonly property int windowRadius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius

    function closeWindow() {
        root.close();
    }

    width: Style.filesActionsWidth
    height: Style.filesActionsHeight
    visible: true
    color: "transparent"
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    title: qsTr("File actions for %1").arg(root.shortLocalPath)
    // The look's own text colour, as in the tray window.
    palette.windowText: Style.wynTrayFontColor
    palette.text: Style.wynTrayFontColor
    palette.buttonText: Style.wynTrayFontColor

    // Nobody holds on to the window once it is closed.
    onClosing: Systray.destroyDialog(root)

    FileActionsModel {
        id: fileActionModel
        objectName: "fileActionsModel"
        accountState: root.accountState
        localPath: root.localPath
        fileId: root.fileId
        remoteItemPath: root.remoteItemPath
    }

    Rectangle {
        id: windowBackground

        anchors.fill: parent
        radius: root.windowRadius
        border.width: Style.trayWindowBorderWidth
        border.color: palette.dark
        color: palette.window
    }

    Rectangle {
        id: contentBackground

        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        radius: root.windowRadius
        clip: true
        color: Style.colorWithoutTransparency(palette.base)
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: windowBackground
        }

        ColumnLayout {
            id: contentLayout

            anchors.fill: parent
            anchors.margins: Style.standardSpacing

            RowLayout {
                Layout.fillWidth: true
                spacing: Style.standardSpacing

                Image {
                    objectName: "fileActionsFileIcon"
                    Layout.preferredWidth: Style.minimumActivityItemHeight
                    Layout.preferredHeight: Style.minimumActivityItemHeight
                    Layout.margins: Style.extraSmallSpacing
                    source: fileActionModel.fileIcon === "" ? "" : fileActionModel.fileIcon + palette.windowText
                    sourceSize.width: Style.minimumActivityItemHeight
                    sourceSize.height: Style.minimumActivityItemHeight
                    fillMode: Image.PreserveAspectFit
                }

                EnforcedPlainTextLabel {
                    objectName: "fileActionsFileName"
                    Layout.fillWidth: true
                    text: root.shortLocalPath
                    font.bold: true
                    font.pixelSize: Style.pixelSize
                    elide: Text.ElideRight
                    color: palette.text
                }

                Button {
                    id: closeButton
                    objectName: "fileActionsCloseButton"

                    Layout.alignment: Qt.AlignTop | Qt.AlignRight
                    Layout.rightMargin: Style.extraSmallSpacing
                    Layout.topMargin: Style.extraSmallSpacing
                    flat: true
                    padding: Style.extraSmallSpacing
                    display: AbstractButton.IconOnly
                    icon.source: "image://svgimage-custom-color/close.svg/" + palette.windowText
                    icon.color: "transparent"
                    icon.width: Style.extraSmallIconSize
                    icon.height: Style.extraSmallIconSize
                    Accessible.name: qsTr("Close")
                    background: Rectangle {
                        color: "transparent"
                        border.width: closeButton.hovered ? Style.trayWindowBorderWidth : 0
                        border.color: palette.dark
                    }
                    onClicked: root.closeWindow()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: Style.extraExtraSmallSpacing
                color: palette.dark
            }

            ListView {
                id: fileActionsList
                objectName: "fileActionsList"

                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: Style.trayHorizontalMargin
                model: fileActionModel

                delegate: ItemDelegate {
                    id: actionDelegate

                    required property string name
                    required property int index
                    required property string actionIcon

                    objectName: "fileActionEntry"
                    width: ListView.view.width
                    height: Style.activityListButtonHeight
                    padding: Style.standardSpacing
                    text: actionDelegate.name
                    font.pixelSize: Style.defaultFontPtSize
                    // Our own recoloured icons take the colour in their address; the server's
                    // are drawn as they come.
                    icon.source: actionDelegate.actionIcon.startsWith("image://svgimage-custom-color/")
                        ? actionDelegate.actionIcon + palette.windowText : actionDelegate.actionIcon
                    icon.color: "transparent"
                    icon.width: Style.minimumActivityItemHeight
                    icon.height: Style.minimumActivityItemHeight
                    background: Rectangle {
                        color: "transparent"
                        border.width: actionDelegate.hovered ? Style.trayWindowBorderWidth : 0
                        border.color: palette.dark
                    }
                    onClicked: fileActionModel.createRequest(actionDelegate.index)
                }
            }

            Button {
                id: responseButton
                objectName: "fileActionResponse"

                Layout.fillWidth: true
                visible: fileActionModel.responseLabel !== ""
                flat: true
                padding: Style.standardSpacing
                spacing: Style.standardSpacing

                background: Rectangle {
                    radius: root.windowRadius
                    border.width: Style.trayWindowBorderWidth
                    border.color: palette.dark
                    color: palette.window
                }

                contentItem: RowLayout {
                    Layout.minimumHeight: Style.accountAvatarStateIndicatorSize

                    Image {
                        Layout.preferredWidth: Style.minimumActivityItemHeight
                        Layout.preferredHeight: Style.minimumActivityItemHeight
                        Layout.bottomMargin: Style.standardSpacing
                        source: "image://svgimage-custom-color/backup.svg/" + palette.windowText
                        sourceSize.width: Style.minimumActivityItemHeight
                        sourceSize.height: Style.minimumActivityItemHeight
                        fillMode: Image.PreserveAspectFit
                    }

                    EnforcedPlainTextLabel {
                        objectName: "fileActionResponseLabel"
                        Layout.fillWidth: true
                        text: fileActionModel.responseLabel
                        font.underline: true
                        font.pointSize: Style.pixelSize
                        wrapMode: Text.Wrap
                        bottomPadding: Style.standardSpacing
                        color: palette.text
                    }
                }

                MouseArea {
                    objectName: "fileActionResponseArea"
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        Systray.openUrlInBrowser(fileActionModel.responseUrl);
                        root.closeWindow();
                    }
                }
            }
        }
    }
}
