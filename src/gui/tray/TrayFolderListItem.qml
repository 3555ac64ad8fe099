import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

MenuItem {
    id: root

    property string subline: ""
    property string iconSource: "image://svgimage-custom-color/account-group.svg/" + palette.buttonText
    property string backgroundIconSource: ""
    property string toolTipText: text

    TrayToolTip {
        visible: root.hovered && root.toolTipText !== ""
        text: root.toolTipText
    }

    leftPadding: Style.trayWindowMenuEntriesMargin
    rightPadding: Style.trayWindowMenuEntriesMargin

    contentItem: RowLayout {
        spacing: Style.trayHorizontalMargin

        VYIconWithBackgroundImage {
            Layout.preferredWidth: root.height * Style.smallIconScaleFactor
            Layout.preferredHeight: root.height * Style.smallIconScaleFactor
            Layout.alignment: Qt.AlignVCenter
            source: root.backgroundIconSource
            sourceSize.width: width
            sourceSize.height: height
            icon.source: root.iconSource
            icon.width: height * Style.smallIconScaleFactor
            icon.height: height * Style.smallIconScaleFactor
            icon.sourceSize.width: height * Style.smallIconScaleFactor
            icon.sourceSize.height: height * Style.smallIconScaleFactor
        }

        ListItemLineAndSubline {
            Layout.fillWidth: true
            spacing: Style.extraSmallSpacing
            lineText: root.text
            sublineText: root.subline
        }
    }
}
