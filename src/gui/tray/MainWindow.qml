import QtQuick
import QtQuick.Window
import Style
import com.brennik.doduvozired.desktopclient

// The tray window: shown next to the tray icon, or as a normal window where the desktop has no
// tray. Its content comes with the tray window's views; this frame already follows the tray's
// open state.
Window {
    id: trayWindow

    title: Systray.windowTitle
    width: Systray.useNormalWindow ? Style.trayWindowHeight : Style.wynTrayWindowWidth
    height: Style.trayWindowHeight
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    color: "transparent"

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: Systray.forceWindowInit(trayWindow)

    onActiveChanged: {
        // A click elsewhere closes the frameless window, as a menu would close.
        if (!Systray.useNormalWindow && !active) {
            hide();
            Systray.isOpen = false;
        }
    }

    onClosing: Systray.isOpen = false

    Rectangle {
        id: background
        anchors.fill: parent
        radius: 0
        border.width: Style.trayWindowBorderWidth
        border.color: Style.wynBorderColor
        color: Style.wynBackgroundColor

        Rectangle {
            id: mainContent
            anchors.fill: parent
            anchors.margins: Style.trayWindowBorderWidth
            clip: true
            radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
            color: Style.wynBackgroundColor

            Accessible.role: Accessible.Grouping
            Accessible.name: qsTr("Main content")

            Rectangle {
                id: banner
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                height: Style.wynHeaderLogoHeigth
                color: Style.wynHeaderBannerColor

                Image {
                    anchors.centerIn: parent
                    height: parent.height - Style.wynSmallMargin
                    fillMode: Image.PreserveAspectFit
                    source: Style.wynHeaderLogoIconThemed
                    sourceSize.height: height
                }
            }

            Text {
                anchors.centerIn: parent
                width: parent.width - 2 * Style.trayHorizontalMargin
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: Systray.windowTitle
                color: Style.wynTrayFontColor
                font.family: Style.wynOpenSansRegular
                font.pixelSize: Style.wynFontPixelSize
            }
        }
    }
}
