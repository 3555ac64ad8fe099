import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/WynComponents"

Window {
    width: 460
    height: 720
    color: Style.wynBackgroundColor

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        EnforcedPlainTextLabel { objectName: "plainLabel"; text: "<b>bold?</b> &amp; plain" }
        ListItemLineAndSubline { Layout.fillWidth: true; lineText: "Report.odt"; sublineText: "in /Documents" }
        RowLayout {
            VYIconWithBackgroundImage {
                Layout.preferredWidth: 32; Layout.preferredHeight: 32
                source: "image://svgimage-custom-color/folder.svg/" + palette.windowText
                icon.source: "image://svgimage-custom-color/account-group.svg/" + palette.windowText
                icon.width: 18; icon.height: 18
            }
            VYBusyIndicator { objectName: "recolouredBusy"; running: true; color: "red" }
            VYBusyIndicator { objectName: "plainBusy"; running: false; color: "red"; imageSource: "qrc:/client/theme/change.svg" }
            IconButton { iconSource: Style.wynMore; iconSourceHovered: Style.wynMoreHover; toolTipText: "More" }
            WynCheckBox { objectName: "checkedBox"; text: "Checked"; checked: true }
            WynCheckBox { objectName: "uncheckedBox"; text: "Unchecked" }
        }
        VYProgressBar { Layout.fillWidth: true; value: 0.4 }
        RowLayout {
            PrimaryPillButton { objectName: "shortPill"; text: "Accept" }
            SecondaryPillButton { text: "Decline"; toolTipText: "Decline the share" }
            PrimaryPillButton {
                objectName: "longPill"
                Layout.preferredWidth: 120
                text: "A very long label that never fits on the button however it is wrapped around"
            }
            PrimaryPillButton {
                objectName: "longIconPill"
                Layout.preferredWidth: 120
                iconSource: "image://svgimage-custom-color/send.svg/white"
                text: "A very long label that never fits on the button however it is wrapped around"
            }
        }
        ErrorBox { objectName: "plainErrorBox"; Layout.fillWidth: true; text: "The server answered 507." }
        ErrorBox { objectName: "closableErrorBox"; Layout.fillWidth: true; showCloseButton: true; text: "The search failed." }
        WynErrorBox { Layout.fillWidth: true; text: "Could not reach the server." }
        TextField {
            Layout.fillWidth: true
            placeholderText: "Input"
            background: Rectangle { color: "transparent"; WynInputBackground {} }
        }
        Button {
            objectName: "menuButton"
            text: "Menu"
            onClicked: autoMenu.open()
            AutoSizingMenu {
                id: autoMenu
                objectName: "autoMenu"
                MenuItem { text: "Short" }
                MenuItem { text: "A much longer entry of the menu" }
            }
        }
        Item { Layout.fillHeight: true }
    }
}
