import QtQuick
import QtQuick.Controls
import Style
import com.brennik.doduvozired.desktopclient as VY

ScrollView {
    id: controlRoot

    property alias model: sortedActivityList.sourceModel
    property alias count: activityList.count
    property alias atYBeginning: activityList.atYBeginning
    property bool isFileActivityList: false
    property int iconSize: Style.trayListItemIconSize
    property int delegateHorizontalPadding: 0
    property bool scrollingToTop: false

    function scrollToTop() {
        scrollingToTop = true;
    }

    // The row under the pointer becomes current without the list scrolling to it. Kept here,
    // not in the row: making a row current may recycle the row that asked.
    function makeCurrentWithoutScrolling(row) {
        activityList.preferredHighlightBegin = -activityList.height;
        activityList.preferredHighlightEnd = activityList.height * 2;
        activityList.currentIndex = row;
        activityList.preferredHighlightBegin = 0;
        activityList.preferredHighlightEnd = controlRoot.height;
        if (activityList.currentItem) {
            activityList.currentItem.forceActiveFocus();
        }
    }

    // The pointer left the current row without entering another (it left the window, or went
    // to the list's margin): the row no longer counts as under the pointer and is drawn as
    // the others again. The list keeps the focus, so that the keys still reach it.
    function endPointerOverRow() {
        if (activityList.currentItem) {
            activityList.currentItem.focus = false;
        }
        activityList.currentIndex = -1;
    }

    signal openFile(string filePath)
    signal activityItemClicked(int index)

    contentWidth: availableWidth
    padding: 0
    rightPadding: ScrollBar.vertical.width
    focus: false

    background: Rectangle {
        color: Style.wynBackgroundColor
    }

    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    ScrollBar.vertical.minimumSize: activityList.height > 0 ? Style.minimumScrollBarThumbSize / activityList.height : 0

    // The button and the placeholder float over the list instead of scrolling with it.
    Component.onCompleted: {
        scrollToTopButton.parent = controlRoot;
        placeholderColumn.parent = controlRoot;
    }

    ListView {
        id: activityList
        objectName: "activityListView"

        Accessible.role: Accessible.List
        Accessible.name: qsTr("Activity list")

        keyNavigationEnabled: true
        clip: true
        spacing: 0
        currentIndex: -1
        interactive: true

        // The rows' relative times ("now", "5min") follow the clock while the list is on the
        // screen; nothing ticks while it is hidden, and the times are read afresh as it shows.
        Timer {
            objectName: "relativeTimesTimer"
            interval: Style.activityRelativeTimesInterval
            repeat: true
            triggeredOnStart: true
            running: controlRoot.visible && controlRoot.Window.visibility !== Window.Hidden
            onTriggered: {
                if (controlRoot.model && typeof controlRoot.model.refreshRelativeTimes === "function") {
                    controlRoot.model.refreshRelativeTimes();
                }
            }
        }

        Timer {
            id: scrollToTopTimer
            interval: Style.activityListScrollToTopTimerInterval
            running: controlRoot.scrollingToTop
            repeat: true
            onTriggered: {
                if (activityList.atYBeginning) {
                    controlRoot.scrollingToTop = false;
                } else {
                    activityList.flick(0, Style.activityListScrollToTopVelocity);
                }
            }
        }

        highlight: Rectangle {
            id: activityHover
            width: activityList.width
            height: activityList.currentItem ? activityList.currentItem.height : 0
            color: Style.wynHover
            radius: Style.mediumRoundedButtonRadius
            visible: activityList.activeFocus
        }
        highlightFollowsCurrentItem: true
        highlightMoveDuration: 0
        highlightResizeDuration: 0
        highlightRangeMode: ListView.ApplyRange
        preferredHighlightBegin: 0
        preferredHighlightEnd: controlRoot.height
        // Scrolled to its end, the last row stops above the scroll-to-top button instead of
        // under it.
        bottomMargin: contentHeight > height ? scrollToTopButton.height + 2 * Style.standardSpacing : 0

        model: VY.SortedActivityListModel {
            id: sortedActivityList
        }

        delegate: ActivityItem {
            objectName: "activityItem"
            width: activityList.width - controlRoot.rightPadding
            iconSize: controlRoot.iconSize
            flickable: activityList
            isFileActivityList: controlRoot.isFileActivityList
            palette.highlight: Style.wynHover
            palette.text: Style.wynTrayFontColor
            palette.windowText: Style.wynTrayFontColor
            palette.buttonText: Style.wynTrayFontColor

            onHoveredChanged: {
                if (hovered) {
                    controlRoot.makeCurrentWithoutScrolling(index);
                } else if (ListView.isCurrentItem) {
                    controlRoot.endPointerOverRow();
                }
            }

            onClicked: {
                // The local path as it is: the receiver makes the address of it, so that "#",
                // "?" or "%" in a name stay part of the name.
                if (model.isCurrentUserFileActivity && model.openablePath) {
                    controlRoot.openFile(model.openablePath);
                } else {
                    controlRoot.activityItemClicked(model.activityIndex);
                }
            }
        }
    }

    // After the list, so that the list is the view's own flickable.
    VY.WheelHandler {
        target: activityList
        onWheel: controlRoot.scrollingToTop = false
    }

    Button {
        id: scrollToTopButton
        objectName: "scrollToTopButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Style.standardSpacing
        padding: Style.smallSpacing
        visible: !activityList.atYBeginning && activityList.contentHeight > activityList.height
        display: AbstractButton.IconOnly
        icon.source: "image://svgimage-custom-color/chevron-double-up.svg/" + palette.buttonText
        icon.color: "transparent"
        icon.width: Style.activityListButtonIconSize
        icon.height: Style.activityListButtonIconSize
        Accessible.name: qsTr("Scroll to top")
        Accessible.onPressAction: scrollToTopButton.clicked()
        background: Rectangle {
            color: Style.wynBackgroundColor
            border.color: Style.wynMenuBorder
            radius: Style.slightlyRoundedButtonRadius
        }
        onClicked: controlRoot.scrollToTop()
    }

    Column {
        id: placeholderColumn
        objectName: "activityPlaceholder"
        width: controlRoot.width * 0.8
        anchors.centerIn: parent
        visible: activityList.count === 0
        spacing: Style.standardSpacing

        Image {
            objectName: "activityPlaceholderIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            source: Style.wynActivity
            sourceSize.width: 22
            sourceSize.height: 32
        }

        Label {
            width: parent.width
            text: qsTr("No activities yet")
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Style.wynTrayFontColor
        }
    }
}
