import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Style

RowLayout {
    id: unifiedSearchResultSkeletonItemDetails

    property int animationRectangleWidth: Style.trayWindowWidth
    readonly property real iconWidth: Style.unifiedSearchResultIconWidth

    height: Style.trayWindowHeaderHeight
    spacing: Style.trayHorizontalMargin

    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("Search result skeleton.")

    component Bar: Item {
        id: bar
        property real radius: Style.veryRoundedButtonRadius
        property real sweepOffset: 0
        clip: true

        Rectangle {
            id: barShape
            anchors.fill: parent
            radius: bar.radius
            color: palette.light
            visible: false
        }

        Item {
            id: barContent
            anchors.fill: parent
            visible: false

            Rectangle {
                anchors.fill: parent
                color: palette.light
            }

            UnifiedSearchResultItemSkeletonGradientRectangle {
                x: -bar.sweepOffset
                width: unifiedSearchResultSkeletonItemDetails.animationRectangleWidth
                height: parent.height
            }
        }

        OpacityMask {
            anchors.fill: parent
            source: barContent
            maskSource: barShape
        }
    }

    Bar {
        Layout.preferredWidth: unifiedSearchResultSkeletonItemDetails.iconWidth
        Layout.preferredHeight: unifiedSearchResultSkeletonItemDetails.iconWidth
        Layout.alignment: Qt.AlignVCenter
        Layout.leftMargin: Style.trayHorizontalMargin + (Style.trayListItemIconSize - unifiedSearchResultSkeletonItemDetails.iconWidth) * 0.3
        Layout.rightMargin: (Style.trayListItemIconSize - unifiedSearchResultSkeletonItemDetails.iconWidth) * 0.7
        radius: width / 2
        sweepOffset: x
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.rightMargin: Style.trayHorizontalMargin
        Layout.alignment: Qt.AlignVCenter
        spacing: Style.standardSpacing

        Bar {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.unifiedSearchResultTitleFontSize
            sweepOffset: parent.x + x
        }

        Bar {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.unifiedSearchResultSublineFontSize
            sweepOffset: parent.x + x
        }
    }
}
