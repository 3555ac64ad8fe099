import QtQuick
import QtQuick.Controls
import Style
import "../tray"

MouseArea {
    id: unifiedSearchResultMouseArea

    required property var model
    required property int index

    property bool isSearchInProgress: false
    property string currentFetchMoreInProgressProviderId: ""
    property bool isPooled: false
    property var fetchMoreTriggerClicked: function(providerId) {}
    property var resultClicked: function(providerId, resourceUrl) {}

    readonly property bool isFetchMoreTrigger: model.typeAsString === "FetchMoreTrigger"
    readonly property bool isFetchMoreInProgress: currentFetchMoreInProgressProviderId === model.providerId

    enabled: !isSearchInProgress
    hoverEnabled: enabled
    height: Style.unifiedSearchItemHeight

    TrayToolTip {
        visible: unifiedSearchResultMouseArea.containsMouse
        text: unifiedSearchResultMouseArea.isFetchMoreTrigger ? qsTr("Load more results")
            : unifiedSearchResultMouseArea.model.resultTitle + "\n\n" + unifiedSearchResultMouseArea.model.subline
    }

    Rectangle {
        anchors.fill: parent
        color: unifiedSearchResultMouseArea.containsMouse ? Style.wynHover : "transparent"
    }

    Loader {
        anchors.fill: parent
        active: !unifiedSearchResultMouseArea.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultItem {
            objectName: "searchResultItem"
            title: unifiedSearchResultMouseArea.model.resultTitle
            subline: unifiedSearchResultMouseArea.model.subline
            icons: Style.darkMode ? unifiedSearchResultMouseArea.model.darkIcons : unifiedSearchResultMouseArea.model.lightIcons
            iconsIsThumbnail: Style.darkMode ? unifiedSearchResultMouseArea.model.darkIconsIsThumbnail
                                             : unifiedSearchResultMouseArea.model.lightIconsIsThumbnail
            iconPlaceholder: Style.darkMode ? unifiedSearchResultMouseArea.model.darkImagePlaceholder
                                            : unifiedSearchResultMouseArea.model.lightImagePlaceholder
            isRounded: unifiedSearchResultMouseArea.model.isRounded && iconsIsThumbnail
            onClicked: unifiedSearchResultMouseArea.clicked(null)
        }
    }

    Loader {
        anchors.fill: parent
        active: unifiedSearchResultMouseArea.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultFetchMoreTrigger {
            objectName: "fetchMoreTrigger"
            isFetchMoreInProgress: unifiedSearchResultMouseArea.isFetchMoreInProgress
            isWithinViewPort: !unifiedSearchResultMouseArea.isPooled
            onClicked: unifiedSearchResultMouseArea.clicked(null)
        }
    }

    onClicked: {
        if (isFetchMoreTrigger) {
            fetchMoreTriggerClicked(model.providerId);
        } else {
            resultClicked(model.providerId, model.resourceUrlRole);
        }
    }
}
