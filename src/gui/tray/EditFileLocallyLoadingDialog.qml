import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brennik.doduvozired.desktopclient

ApplicationWindow {
    id: root

    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: palette.base
    width: 320
    height: contentLayout.implicitHeight

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    property string fileName: ""
    readonly property real fontPixelSize: Style.topLinePixelSize * 1.5
    readonly property real iconWidth: fontPixelSize * 2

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
        color: palette.base
        border.color: palette.dark
    }

    ColumnLayout {
        id: contentLayout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Style.standardSpacing
        anchors.rightMargin: Style.standardSpacing
        spacing: Style.standardSpacing

        VYBusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Style.standardSpacing
            Layout.preferredWidth: root.iconWidth
            Layout.preferredHeight: root.iconWidth
            color: palette.windowText
            running: true
        }

        EnforcedPlainTextLabel {
            objectName: "editLocallyFileName"
            Layout.fillWidth: true
            text: root.fileName
            visible: root.fileName !== ""
            elide: Text.ElideMiddle
            font.bold: true
            font.pixelSize: root.fontPixelSize
            horizontalAlignment: Text.AlignHCenter
            color: palette.windowText
        }

        Label {
            Layout.fillWidth: true
            Layout.bottomMargin: Style.standardSpacing
            text: qsTr("Opening file for local editing")
            elide: Text.ElideRight
            font.pixelSize: root.fontPixelSize
            horizontalAlignment: Text.AlignHCenter
            color: palette.windowText
        }
    }
}
