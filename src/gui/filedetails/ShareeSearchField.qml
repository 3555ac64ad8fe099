import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brennik.doduvozired.desktopclient
import com.brennik.doduvozired.desktopclient as VY
import "../tray"

// The search for people and groups to share with: typing asks the server (through the sharee
// model) and offers the answers in a pop-up below the field; choosing one hands it on.
TextField {
    id: root

    property var accountState: null
    property bool shareItemIsFolder: false
    property var shareeBlocklist: []
    property bool isShareeFetchOngoing: shareeModel.fetchOngoing
    property ShareeModel shareeModel: ShareeModel {
        accountState: root.accountState
        shareItemIsFolder: root.shareItemIsFolder
        shareeBlocklist: root.shareeBlocklist
        searchString: root.text
    }

    readonly property int horizontalPaddingOffset: Style.trayHorizontalMargin
    readonly property color placeholderColor: Style.wynSearchFieldContent
    readonly property real iconsScaleFactor: 0.6

    signal shareeSelected(var sharee)

    function updatePopup() {
        if (shareeListView.count > 0) {
            suggestionsPopup.open();
        } else {
            suggestionsPopup.close();
        }
    }

    // The answer rows of a global search only say what came back; nobody is behind them.
    function isChoosable(type) {
        return type !== VY.sharee.LookupServerSearchResults;
    }

    // Moves the mark by one choosable row up (-1) or down (+1), passing over the others; at
    // either end the mark stays.
    function moveCurrentRow(step) {
        for (let row = shareeListView.currentIndex + step; row >= 0 && row < shareeListView.count; row += step) {
            const type = root.shareeModel.data(root.shareeModel.index(row, 0), ShareeModel.TypeRole);
            if (root.isChoosable(type)) {
                shareeListView.currentIndex = row;
                return;
            }
        }
    }

    // The list keeps its mark across a new answer; a mark that lands on an answer row goes.
    function dropUnchoosableMark() {
        const row = shareeListView.currentIndex;
        if (row >= 0 && !root.isChoosable(root.shareeModel.data(root.shareeModel.index(row, 0), ShareeModel.TypeRole))) {
            shareeListView.currentIndex = -1;
        }
    }

    function chooseRow(type, sharee) {
        if (!root.isChoosable(type)) {
            return;
        }
        if (type === VY.sharee.LookupServerSearch) {
            shareeListView.currentIndex = -1;
            root.shareeModel.searchGlobally();
            return;
        }
        root.shareeSelected(sharee);
        suggestionsPopup.close();
        root.clear();
    }

    placeholderText: enabled ? qsTr("Search for users or groups…") : qsTr("Sharing is not available for this folder")
    placeholderTextColor: placeholderColor
    color: Style.wynTrayFontColor
    verticalAlignment: Text.AlignVCenter
    implicitHeight: Math.max(Style.talkReplyTextFieldPreferredHeight, contentHeight)

    leftPadding: searchIcon.width + searchIcon.anchors.leftMargin + horizontalPaddingOffset - 5
    rightPadding: text !== "" ? clearButton.width + clearButton.anchors.rightMargin + horizontalPaddingOffset : 5

    background: Rectangle {
        radius: 5
        color: Style.wynBackgroundColor
        border.color: Style.wynMenuBorder
        border.width: 1
    }

    onActiveFocusChanged: updatePopup()
    onTextChanged: updatePopup()

    Keys.onPressed: event => {
        if (suggestionsPopup.opened) {
            if (event.key === Qt.Key_Escape) {
                suggestionsPopup.close();
                shareeListView.currentIndex = -1;
                event.accepted = true;
            } else if (event.key === Qt.Key_Up) {
                root.moveCurrentRow(-1);
                event.accepted = true;
            } else if (event.key === Qt.Key_Down) {
                root.moveCurrentRow(1);
                event.accepted = true;
            } else if ((event.key === Qt.Key_Enter || event.key === Qt.Key_Return) && shareeListView.currentItem) {
                root.chooseRow(shareeListView.currentItem.shareeType, shareeListView.currentItem.sharee);
                event.accepted = true;
            }
        } else if (event.key === Qt.Key_Down) {
            root.updatePopup();
            event.accepted = true;
        }
    }

    Image {
        id: searchIcon
        objectName: "shareeSearchIcon"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 4
        width: height
        visible: !root.shareeModel.fetchOngoing
        source: "image://svgimage-custom-color/search.svg" + "/" + Style.wynSearchFieldContent
        sourceSize.width: root.height * root.iconsScaleFactor
        sourceSize.height: root.height * root.iconsScaleFactor
        fillMode: Image.Pad
        smooth: true
    }

    VYBusyIndicator {
        objectName: "shareeSearchBusyIndicator"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: height
        visible: root.shareeModel.fetchOngoing
        running: visible
        color: root.placeholderColor
    }

    Image {
        id: clearButton
        objectName: "shareeSearchClearButton"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 4
        width: height
        visible: root.text !== ""
        source: "image://svgimage-custom-color/clear.svg" + "/" + root.placeholderColor
        sourceSize.width: root.height * root.iconsScaleFactor
        sourceSize.height: root.height * root.iconsScaleFactor
        fillMode: Image.Pad
        smooth: true

        MouseArea {
            anchors.fill: parent
            onClicked: root.clear()
        }
    }

    Popup {
        id: suggestionsPopup
        objectName: "shareeSuggestionsPopup"

        y: root.height
        width: root.width
        height: Math.max(0, Math.min(shareeListView.contentHeight + topPadding + bottomPadding,
            (root.Window.height > 0 ? root.Window.height : shareeListView.contentHeight)
                - root.mapToItem(null, 0, y).y - topPadding - 2 * bottomPadding))

        background: Rectangle {
            color: Style.wynBackgroundColor
            border.color: Style.wynMenuBorder
            border.width: 1
        }

        contentItem: ScrollView {
            id: suggestionsScrollView
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: shareeListView.contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            ListView {
                id: shareeListView
                objectName: "shareeListView"

                spacing: 0
                currentIndex: -1
                interactive: false
                highlightRangeMode: ListView.ApplyRange
                preferredHighlightBegin: 0
                preferredHighlightEnd: suggestionsScrollView.height
                highlightMoveDuration: 0
                highlightResizeDuration: 0
                highlightFollowsCurrentItem: true
                highlight: Rectangle {
                    color: Style.wynHover
                }

                model: root.shareeModel
                onCountChanged: {
                    root.dropUnchoosableMark();
                    root.updatePopup();
                }
                onCurrentIndexChanged: root.dropUnchoosableMark()

                delegate: ShareeDelegate {
                    id: shareeRow
                    objectName: "shareeRow"

                    width: shareeListView.contentItem.width
                    enabled: root.isChoosable(model.type)
                    hoverEnabled: enabled

                    onHoveredChanged: {
                        if (!hovered) {
                            return;
                        }
                        // Hovering marks the row without scrolling the list under the mouse.
                        shareeListView.preferredHighlightBegin = -suggestionsScrollView.height;
                        shareeListView.preferredHighlightEnd = 2 * suggestionsScrollView.height;
                        shareeListView.currentIndex = index;
                        shareeListView.preferredHighlightBegin = 0;
                        shareeListView.preferredHighlightEnd = suggestionsScrollView.height;
                    }
                    onClicked: root.chooseRow(shareeRow.shareeType, shareeRow.sharee)
                }
            }
        }
    }
}
