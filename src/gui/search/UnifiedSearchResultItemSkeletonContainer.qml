import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Style

Column {
    id: unifiedSearchResultsListViewSkeletonColumn

    property int animationRectangleWidth: Style.trayWindowWidth

    Item {
        id: sectionHeader
        width: unifiedSearchResultsListViewSkeletonColumn.width
        height: headerMetrics.height + Style.unifiedSearchResultSectionItemVerticalPadding

        TextMetrics {
            id: headerMetrics
            text: "Dummy text"
            font.pixelSize: Style.unifiedSearchResultTitleFontSize
        }

        Rectangle {
            id: headerShape
            x: Style.unifiedSearchResultSectionItemLeftPadding
            y: Style.unifiedSearchResultSectionItemVerticalPadding / 2
            width: headerMetrics.boundingRect.width
            height: headerMetrics.boundingRect.height
            radius: Style.veryRoundedButtonRadius
            color: palette.light
            visible: false
        }

        Item {
            id: headerContent
            anchors.fill: headerShape
            clip: true
            visible: false

            Rectangle {
                anchors.fill: parent
                color: palette.light
            }

            UnifiedSearchResultItemSkeletonGradientRectangle {
                x: -headerShape.x
                width: unifiedSearchResultsListViewSkeletonColumn.animationRectangleWidth
                height: parent.height
            }
        }

        OpacityMask {
            anchors.fill: headerShape
            source: headerContent
            maskSource: headerShape
        }
    }

    Repeater {
        model: Math.ceil(unifiedSearchResultsListViewSkeletonColumn.height / Style.trayWindowHeaderHeight)

        UnifiedSearchResultItemSkeleton {
            objectName: "searchSkeletonRow"
            width: unifiedSearchResultsListViewSkeletonColumn.width
            height: Style.trayWindowHeaderHeight
            animationRectangleWidth: unifiedSearchResultsListViewSkeletonColumn.animationRectangleWidth
        }
    }
}
