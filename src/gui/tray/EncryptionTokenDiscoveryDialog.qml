import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brennik.doduvozired.desktopclient

ApplicationWindow {
    id: root

    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: "transparent"
    modality: Qt.ApplicationModal
    width: contentLayout.implicitWidth + 50
    height: contentLayout.implicitHeight

    readonly property real fontPixelSize: Style.topLinePixelSize * 1.5
    readonly property real iconWidth: fontPixelSize * 2

    palette {
        text: Style.vyTextColor
        windowText: Style.vyTextColor
        buttonText: Style.vyTextColor
        toolTipText: Style.vyTextColor
        brightText: Style.vyTextBrightColor
        highlight: Style.lightHover
        highlightedText: Style.vyTextColor
        light: Style.lightHover
        midlight: Style.vySecondaryTextColor
        mid: Style.darkerHover
        dark: Style.menuBorder
        button: Style.buttonBackgroundColor
        window: Style.backgroundColor
        base: Style.backgroundColor
        toolTipBase: Style.backgroundColor
    }

    Component.onCompleted: {
        Systray.forceWindowInit(root);
        x = screen.width / 2 - width / 2;
        y = screen.height / 2 - height / 2;
        root.show();
        root.raise();
        root.requestActivate();
    }

    Rectangle {
        anchors.fill: parent
        radius: Style.trayWindowRadius
        color: Style.backgroundColor
        border.color: palette.dark
    }

    ColumnLayout {
        id: contentLayout
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Style.standardSpacing

        VYBusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Style.standardSpacing
            Layout.preferredWidth: root.iconWidth
            Layout.preferredHeight: root.iconWidth
            color: palette.windowText
            running: true
        }

        Label {
            Layout.bottomMargin: Style.standardSpacing
            text: qsTr("Discovering the certificates stored on your USB token")
            elide: Text.ElideRight
            font.pixelSize: root.fontPixelSize
            color: palette.windowText
        }
    }
}
