import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Qt.labs.platform as NativeDialogs
import "../activities"
import "../search"
import "../userstatus"
import "../filedetails"
import "../WynComponents"
import Style
import com.brennik.doduvozired.desktopclient

// The tray window: shown next to the tray icon, or as a normal window where the desktop has no
// tray. Activities by default; the search results while a search is active; the assistant's
// conversation while its panel is open.
ApplicationWindow {
    id: trayWindow

    title: Systray.windowTitle
    width: Systray.useNormalWindow ? Style.trayWindowHeight : Style.wynTrayWindowWidth
    height: Style.trayWindowHeight
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    color: "transparent"

    font.family: Style.wynOpenSansRegular
    font.pixelSize: Style.wynFontPixelSize
    font.weight: Style.wynFontBoldWeight
    palette.base: Style.wynBackgroundColor
    palette.windowText: Style.wynTrayFontColor

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    readonly property int maxMenuHeight: Style.trayWindowHeight - Style.trayWindowHeaderHeight - 2 * Style.trayWindowBorderWidth

    readonly property bool isUnifiedSearchActive: unifiedSearchResultsListViewSkeletonLoader.active
        || unifiedSearchResultNothingFound.visible || unifiedSearchResultsErrorLabel.visible
        || unifiedSearchResultsListView.visible || trayWindowUnifiedSearchInputContainer.activateSearchFocus
    property bool showAssistantPanel: false
    readonly property bool isAssistantActive: assistantConversationLoader.active

    readonly property var unifiedSearchModel: UserModel.currentUser ? UserModel.currentUser.unifiedSearchResultsListModel : null

    Component.onCompleted: Systray.forceWindowInit(trayWindow)

    onActiveChanged: {
        // A click elsewhere closes the frameless window, as a menu would close.
        if (!Systray.useNormalWindow && !active) {
            hide();
            Systray.isOpen = false;
        }
    }

    onClosing: Systray.isOpen = false

    onVisibleChanged: syncStatus.model.load()

    function submitAssistantQuestion() {
        const question = assistantQuestionInput.text.trim();
        if (question.length === 0) {
            return;
        }
        UserModel.currentUser.submitAssistantQuestion(question);
        assistantQuestionInput.clear();
    }

    function toggleAssistantPanel() {
        if (UserModel.currentUser && UserModel.currentUser.isAssistantEnabled) {
            showAssistantPanel = !showAssistantPanel;
            if (showAssistantPanel) {
                assistantQuestionInput.forceActiveFocus();
            }
        } else {
            UserModel.openCurrentAccountFeaturedApp();
        }
    }

    Connections {
        target: UserModel
        function onCurrentUserChanged() {
            trayWindowHeader.currentAccountHeaderButton.accountMenu.close();
            syncStatus.model.load();
        }
    }

    Connections {
        target: UserModel.currentUser
        ignoreUnknownSignals: true
        function onAssistantStateChanged() {
            if (!UserModel.currentUser.isAssistantEnabled) {
                trayWindow.showAssistantPanel = false;
            }
        }
    }

    Connections {
        target: Systray

        function onIsOpenChanged() {
            fileDetailsDrawer.close();
            userStatusDrawer.close();
            if (Systray.isOpen) {
                trayWindowHeader.currentAccountHeaderButton.accountMenu.close();
                trayWindowHeader.openLocalFolderButton.closeMenu();
                UserModel.refreshSyncErrorUsers();
            }
        }

        function onShowErrorMessageDialog(error) {
            const dialog = errorMessageDialog.createObject(trayWindow, { text: error });
            dialog.open();
        }

        function onShowFileDetails(accountState, localPath, fileDetailsPage) {
            fileDetailsDrawer.openFileDetails(accountState, localPath, fileDetailsPage);
        }
    }

    Component {
        id: errorMessageDialog

        NativeDialogs.MessageDialog {
            id: dialog
            title: Systray.windowTitle
            onAccepted: destroy()
            onRejected: destroy()
        }
    }

    function openUserStatusDrawer(index, mode) {
        console.info("About to show dialog for user with index " + index);
        userStatusDrawer.userIndex = index;
        userStatusDrawer.mode = mode === undefined ? "setStatus" : mode;
        userStatusDrawer.open();
    }

    function openUserStatusMessageDrawer(index) {
        openUserStatusDrawer(index, "statusMessage");
    }

    // The status dialog: built afresh at each opening, so that it loads the status again and
    // forgets unsent edits when it closes.
    Drawer {
        id: userStatusDrawer
        objectName: "userStatusDrawer"

        property int userIndex: 0
        property string mode: "setStatus"

        width: parent.width
        height: parent.height - Style.trayDrawerMargin
        padding: 0
        edge: Qt.BottomEdge
        modal: true
        visible: false

        background: Rectangle {
            radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
            border.width: Style.trayWindowBorderWidth
            border.color: palette.dark
            color: palette.base
        }

        Loader {
            objectName: "userStatusLoader"
            anchors.fill: parent
            active: userStatusDrawer.visible
            sourceComponent: UserStatusSelectorPage {
                objectName: "userStatusSelectorPage"
                userIndex: userStatusDrawer.userIndex
                mode: userStatusDrawer.mode
                onFinished: userStatusDrawer.close()
            }
        }
    }

    Drawer {
        id: fileDetailsDrawer
        objectName: "fileDetailsDrawer"

        property var folderAccountState: ({})
        property string fileLocalPath: ""
        property int pageToShow: 0 // Systray.FileDetailsPage.Activity

        function openFileDetails(accountState, localPath, fileDetailsPage) {
            console.info("About to show file details view in tray for " + localPath);
            folderAccountState = accountState;
            fileLocalPath = localPath;
            pageToShow = fileDetailsPage;
            if (!opened) {
                open();
            }
        }

        width: parent.width - Style.trayDrawerMargin
        height: parent.height
        padding: 0
        edge: Qt.RightEdge
        modal: true
        visible: false
        clip: true

        background: Rectangle {
            radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
            border.width: Style.trayWindowBorderWidth
            border.color: palette.dark
            color: palette.base
        }

        Loader {
            id: drawerContentLoader
            objectName: "fileDetailsLoader"
            anchors.fill: parent
            active: fileDetailsDrawer.visible
            onActiveChanged: {
                if (active) {
                    Systray.showFileDetailsPage(fileDetailsDrawer.fileLocalPath, fileDetailsDrawer.pageToShow);
                }
            }
            sourceComponent: FileDetailsView {
                id: fileDetails
                objectName: "fileDetailsView"
                width: parent.width
                height: parent.height
                backgroundsVisible: false
                showCloseButton: true
                // The header's colour is the page's own in the light look (white): the share rows'
                // white icons on it vanished. The brand's accent holds in both looks.
                accentColor: Style.accentColor
                accountState: fileDetailsDrawer.folderAccountState
                localPath: fileDetailsDrawer.fileLocalPath
                onCloseButtonClicked: fileDetailsDrawer.close()
            }
        }
    }

    Rectangle {
        id: trayWindowBackground

        anchors.fill: parent
        radius: 0
        border.width: Style.trayWindowBorderWidth
        border.color: palette.dark
        color: Style.wynBackgroundColor

        Rectangle {
            id: trayWindowMainItem

            property bool isUnifiedSearchActive: trayWindow.isUnifiedSearchActive

            anchors.fill: parent
            anchors.margins: Style.trayWindowBorderWidth
            clip: true
            radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
            color: palette.base

            Accessible.role: Accessible.Grouping
            Accessible.name: qsTr("Main content")

            // A click on an empty part takes the focus from the search field.
            MouseArea {
                anchors.fill: parent
                onClicked: trayWindowMainItem.forceActiveFocus()
            }

            HeaderLogo {
                id: trayWindowLogo
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                height: Style.wynHeaderLogoHeigth
            }

            WynTrayHeader {
                id: trayWindowHeader
                objectName: "trayWindowHeader"
                anchors.top: trayWindowLogo.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                maxMenuHeight: trayWindow.maxMenuHeight
                onFeaturedAppButtonClicked: trayWindow.toggleAssistantPanel()
            }

            Button {
                id: syncWarningButton
                objectName: "syncWarningButton"

                readonly property string warningText: UserModel.syncErrorUserCount <= 1
                    ? qsTr("Issue with account %1").arg(UserModel.firstSyncErrorUser ? UserModel.firstSyncErrorUser.name : "")
                    : qsTr("Issues with several accounts")

                anchors.top: trayWindowHeader.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: Style.trayHorizontalMargin
                visible: UserModel.hasSyncErrors
                    && !(UserModel.syncErrorUserCount === 1 && UserModel.firstSyncErrorUserId === UserModel.currentUserId)
                    && !trayWindow.isAssistantActive
                height: visible ? implicitHeight : 0

                Accessible.name: warningText

                background: Rectangle {
                    radius: Style.slightlyRoundedButtonRadius
                    color: Qt.rgba(Style.errorBoxBackgroundColor.r, Style.errorBoxBackgroundColor.g, Style.errorBoxBackgroundColor.b, 0.2)
                    border.width: Style.normalBorderWidth
                    border.color: Qt.rgba(Style.errorBoxBackgroundColor.r, Style.errorBoxBackgroundColor.g, Style.errorBoxBackgroundColor.b, 0.6)
                }

                contentItem: EnforcedPlainTextLabel {
                    objectName: "syncWarningText"
                    text: syncWarningButton.warningText
                    font.bold: true
                    font.pixelSize: Style.topLinePixelSize
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    topPadding: 4
                    bottomPadding: 4
                    leftPadding: Style.trayHorizontalMargin
                    rightPadding: Style.trayHorizontalMargin
                    color: palette.windowText
                }

                onClicked: {
                    if (UserModel.firstSyncErrorUserId >= 0) {
                        UserModel.currentUserId = UserModel.firstSyncErrorUserId;
                    }
                }
            }

            UnifiedSearchInputContainer {
                id: trayWindowUnifiedSearchInputContainer
                objectName: "searchField"

                property bool activateSearchFocus: activeFocus

                anchors.top: syncWarningButton.visible ? syncWarningButton.bottom : trayWindowHeader.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: Style.trayHorizontalMargin
                visible: !trayWindow.showAssistantPanel

                text: trayWindow.unifiedSearchModel ? trayWindow.unifiedSearchModel.searchTerm : ""
                readOnly: !UserModel.currentUser || !UserModel.currentUser.isConnected
                    || (trayWindow.unifiedSearchModel !== null && trayWindow.unifiedSearchModel.currentFetchMoreInProgressProviderId !== "")
                isSearchInProgress: trayWindow.unifiedSearchModel !== null && trayWindow.unifiedSearchModel.isSearchInProgress

                onTextEdited: {
                    if (trayWindow.unifiedSearchModel) {
                        trayWindow.unifiedSearchModel.searchTerm = text;
                    }
                }
                // Clearing ends the search as Escape does: the activities come back.
                onClearText: {
                    if (trayWindow.unifiedSearchModel) {
                        trayWindow.unifiedSearchModel.searchTerm = "";
                    }
                    activateSearchFocus = false;
                    trayWindowMainItem.forceActiveFocus();
                }
                onActiveFocusChanged: activateSearchFocus = activeFocus && focusReason !== Qt.TabFocusReason
                    && focusReason !== Qt.BacktabFocusReason
                Keys.onEscapePressed: {
                    activateSearchFocus = false;
                    trayWindowMainItem.forceActiveFocus();
                }
            }

            ColumnLayout {
                id: assistantConversationColumn
                objectName: "assistantPanel"
                anchors.top: trayWindowHeader.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: assistantInputRow.top
                anchors.margins: Style.trayHorizontalMargin
                visible: trayWindow.showAssistantPanel

                Loader {
                    id: assistantConversationLoader
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    active: UserModel.currentUser !== null && UserModel.currentUser.isAssistantEnabled && trayWindow.showAssistantPanel
                    sourceComponent: ColumnLayout {
                        clip: true
                        spacing: Style.smallSpacing

                        ScrollView {
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            visible: assistantMessagesView.count > 0
                            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                            ListView {
                                id: assistantMessagesView
                                objectName: "assistantMessages"
                                spacing: Style.standardSpacing
                                model: UserModel.currentUser ? UserModel.currentUser.assistantMessages : []
                                onCountChanged: positionViewAtEnd()

                                delegate: Item {
                                    id: messageRow
                                    required property var modelData
                                    readonly property bool fromAssistant: modelData.role === "assistant"
                                    width: assistantMessagesView.width
                                    height: bubble.height

                                    Rectangle {
                                        id: bubble
                                        anchors.left: messageRow.fromAssistant ? parent.left : undefined
                                        anchors.right: messageRow.fromAssistant ? undefined : parent.right
                                        anchors.leftMargin: Style.trayHorizontalMargin
                                        anchors.rightMargin: Style.trayHorizontalMargin
                                        radius: Style.slightlyRoundedButtonRadius
                                        width: Math.min(messageRow.width * 0.8, messageText.implicitWidth + Style.trayHorizontalMargin)
                                        height: messageText.height
                                        color: messageRow.fromAssistant ? palette.alternateBase : palette.highlight

                                        TextEdit {
                                            id: messageText
                                            objectName: "assistantMessageText"
                                            width: parent.width
                                            padding: Style.smallSpacing
                                            readOnly: true
                                            selectByMouse: true
                                            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                                            // Markdown rendered without raw HTML and without
                                            // images, so that an answer fetches nothing.
                                            textFormat: TextEdit.RichText
                                            text: UserModel.currentUser ? UserModel.currentUser.assistantMessageHtml(messageRow.modelData.text) : ""
                                            color: messageRow.fromAssistant ? palette.windowText : palette.highlightedText
                                        }
                                    }
                                }
                            }
                        }

                        EnforcedPlainTextLabel {
                            objectName: "assistantResponse"
                            Layout.fillWidth: true
                            Layout.margins: Style.trayHorizontalMargin
                            text: UserModel.currentUser ? UserModel.currentUser.assistantResponse : ""
                            wrapMode: Text.Wrap
                            color: palette.windowText
                        }

                        EnforcedPlainTextLabel {
                            objectName: "assistantError"
                            Layout.fillWidth: true
                            Layout.margins: Style.trayHorizontalMargin
                            text: UserModel.currentUser ? UserModel.currentUser.assistantError : ""
                            visible: text !== ""
                            wrapMode: Text.Wrap
                            color: palette.highlight
                        }
                    }
                }
            }

            RowLayout {
                id: assistantInputRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: Style.trayHorizontalMargin
                spacing: Style.extraSmallSpacing
                visible: trayWindow.showAssistantPanel
                height: visible ? implicitHeight : 0

                TextField {
                    id: assistantQuestionInput
                    objectName: "assistantQuestionInput"
                    Layout.fillWidth: true
                    Layout.leftMargin: Style.trayHorizontalMargin
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 10
                    bottomPadding: 10
                    placeholderText: qsTr("Ask Assistant…")
                    enabled: UserModel.currentUser !== null && UserModel.currentUser.isConnected
                        && !UserModel.currentUser.assistantRequestInProgress
                    onAccepted: trayWindow.submitAssistantQuestion()
                }

                Button {
                    id: assistantSendButton
                    objectName: "assistantSendButton"
                    Layout.preferredWidth: assistantQuestionInput.height
                    Layout.preferredHeight: assistantQuestionInput.height
                    display: AbstractButton.IconOnly
                    focusPolicy: Qt.StrongFocus
                    icon.source: "image://svgimage-custom-color/send.svg/" + palette.windowText
                    icon.color: "transparent"
                    icon.width: Math.round(height / 2)
                    icon.height: Math.round(height / 2)
                    enabled: assistantQuestionInput.enabled && assistantQuestionInput.text.trim().length > 0
                    Accessible.name: qsTr("Send assistant question")
                    onClicked: trayWindow.submitAssistantQuestion()
                }

                Button {
                    objectName: "assistantNewConversationButton"
                    Layout.preferredWidth: assistantQuestionInput.height
                    Layout.preferredHeight: assistantQuestionInput.height
                    Layout.rightMargin: Style.trayHorizontalMargin
                    display: AbstractButton.IconOnly
                    focusPolicy: Qt.StrongFocus
                    icon.source: "image://svgimage-custom-color/add.svg/" + palette.windowText
                    icon.color: "transparent"
                    icon.width: Math.round(height / 2)
                    icon.height: Math.round(height / 2)
                    Accessible.name: qsTr("Start a new assistant chat")
                    onClicked: newConversationDialog.open()
                }
            }

            Dialog {
                id: newConversationDialog
                objectName: "newConversationDialog"
                anchors.centerIn: parent
                modal: true
                padding: 6
                title: ""

                background: Item {
                    DropShadow {
                        anchors.fill: dialogFrame
                        source: dialogFrame
                        horizontalOffset: 4
                        verticalOffset: 4
                        radius: 10
                        samples: 16
                        color: "#80000000"
                    }

                    Rectangle {
                        id: dialogFrame
                        anchors.fill: parent
                        color: palette.base
                        border.width: 1
                        border.color: "#808080"
                        radius: 10
                    }
                }

                contentItem: ColumnLayout {
                    Label {
                        Layout.fillWidth: true
                        text: qsTr("Start new conversation?")
                        font.bold: true
                        color: palette.windowText
                    }
                    Label {
                        Layout.fillWidth: true
                        Layout.maximumWidth: trayWindow.width * 0.7
                        topPadding: 10
                        bottomPadding: 10
                        text: qsTr("This will clear the existing conversation.")
                        wrapMode: Text.WordWrap
                        color: palette.windowText
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignRight
                        layoutDirection: Qt.RightToLeft
                        spacing: 6
                        Button {
                            objectName: "confirmNewConversationButton"
                            text: qsTr("New conversation")
                            onClicked: newConversationDialog.accept()
                        }
                        Button {
                            objectName: "cancelNewConversationButton"
                            text: qsTr("Cancel")
                            onClicked: newConversationDialog.reject()
                        }
                    }
                }

                onAccepted: {
                    UserModel.currentUser.clearAssistantResponse();
                    assistantQuestionInput.clear();
                    assistantQuestionInput.forceActiveFocus();
                }
            }

            Rectangle {
                id: bottomUnifiedSearchInputSeparator
                anchors.top: trayWindow.showAssistantPanel ? assistantInputRow.bottom : trayWindowUnifiedSearchInputContainer.bottom
                anchors.topMargin: Style.trayHorizontalMargin
                anchors.left: parent.left
                anchors.right: parent.right
                height: 1
                color: palette.dark
                visible: trayWindowMainItem.isUnifiedSearchActive || trayWindow.showAssistantPanel
            }

            ErrorBox {
                id: unifiedSearchResultsErrorLabel
                objectName: "searchErrorBox"
                anchors.top: bottomUnifiedSearchInputSeparator.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: Style.trayHorizontalMargin
                text: trayWindow.unifiedSearchModel ? trayWindow.unifiedSearchModel.errorString : ""
                visible: trayWindow.unifiedSearchModel !== null && trayWindow.unifiedSearchModel.errorString !== ""
                    && !unifiedSearchResultsListView.visible && !trayWindow.unifiedSearchModel.isSearchInProgress
                    && trayWindow.unifiedSearchModel.currentFetchMoreInProgressProviderId === ""
            }

            UnifiedSearchPlaceholderView {
                id: unifiedSearchPlaceholderView
                objectName: "searchPlaceholder"
                anchors.top: bottomUnifiedSearchInputSeparator.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.topMargin: Style.trayHorizontalMargin
                visible: trayWindowUnifiedSearchInputContainer.activateSearchFocus
                    && (trayWindow.unifiedSearchModel === null || trayWindow.unifiedSearchModel.searchTerm === "")
            }

            UnifiedSearchResultNothingFound {
                id: unifiedSearchResultNothingFound
                objectName: "searchNothingFound"
                anchors.top: trayWindowUnifiedSearchInputContainer.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.topMargin: Style.trayHorizontalMargin
                text: trayWindow.unifiedSearchModel ? trayWindow.unifiedSearchModel.searchTerm : ""
                visible: trayWindow.unifiedSearchModel !== null && !trayWindow.unifiedSearchModel.isSearchInProgress
                    && !trayWindow.unifiedSearchModel.waitingForSearchTermEditEnd
                    && trayWindow.unifiedSearchModel.searchTerm !== "" && unifiedSearchResultsListView.count === 0
                    && trayWindow.unifiedSearchModel.errorString === ""
            }

            Loader {
                id: unifiedSearchResultsListViewSkeletonLoader
                objectName: "searchSkeletonLoader"
                anchors.top: trayWindowUnifiedSearchInputContainer.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: controlRoot.padding
                active: !unifiedSearchResultNothingFound.visible && !unifiedSearchResultsListView.visible
                    && trayWindow.unifiedSearchModel !== null && trayWindow.unifiedSearchModel.errorString === ""
                    && trayWindow.unifiedSearchModel.searchTerm !== ""
                sourceComponent: UnifiedSearchResultItemSkeletonContainer {
                    anchors.fill: parent
                    spacing: unifiedSearchResultsListView.spacing
                    animationRectangleWidth: trayWindow.width
                }
            }

            ScrollView {
                id: controlRoot
                anchors.top: bottomUnifiedSearchInputSeparator.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                contentWidth: availableWidth
                visible: unifiedSearchResultsListView.count > 0
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                ListView {
                    id: unifiedSearchResultsListView
                    objectName: "searchResultsList"
                    spacing: 4
                    clip: true
                    keyNavigationEnabled: true
                    reuseItems: true

                    Accessible.role: Accessible.List
                    Accessible.name: qsTr("Unified search results list")

                    model: trayWindow.unifiedSearchModel

                    delegate: UnifiedSearchResultListItem {
                        objectName: "searchResultRow"
                        width: unifiedSearchResultsListView.width
                        isSearchInProgress: trayWindow.unifiedSearchModel !== null && trayWindow.unifiedSearchModel.isSearchInProgress
                        currentFetchMoreInProgressProviderId: trayWindow.unifiedSearchModel
                            ? trayWindow.unifiedSearchModel.currentFetchMoreInProgressProviderId : ""
                        fetchMoreTriggerClicked: providerId => trayWindow.unifiedSearchModel.fetchMoreTriggerClicked(providerId)
                        resultClicked: (providerId, resourceUrl) => trayWindow.unifiedSearchModel.resultClicked(providerId, resourceUrl)
                        ListView.onPooled: isPooled = true
                        ListView.onReused: isPooled = false
                    }

                    section.property: "providerName"
                    section.criteria: ViewSection.FullString
                    section.delegate: UnifiedSearchResultSectionItem {
                        objectName: "searchSection"
                        width: unifiedSearchResultsListView.width
                    }
                }

                // After the list, so that the list is the view's own flickable.
                WheelHandler {
                    target: unifiedSearchResultsListView
                }
            }

            SyncStatus {
                id: syncStatus
                objectName: "syncStatus"
                accentColor: Style.accentColor
                anchors.top: trayWindow.showAssistantPanel ? assistantInputRow.bottom : trayWindowUnifiedSearchInputContainer.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                visible: !trayWindowMainItem.isUnifiedSearchActive && !trayWindow.showAssistantPanel
            }

            Rectangle {
                anchors.bottom: syncStatus.bottom
                anchors.left: syncStatus.left
                anchors.right: syncStatus.right
                height: 1
                color: palette.dark
                visible: syncStatus.visible
            }

            ActivityList {
                id: activityList
                objectName: "activityList"
                anchors.top: syncStatus.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                visible: !trayWindowMainItem.isUnifiedSearchActive && !trayWindow.isAssistantActive
                model: activityModel
                activeFocusOnTab: true
                onOpenFile: filePath => Systray.openLocalFile(filePath)
                onActivityItemClicked: index => activityModel.slotTriggerDefaultAction(index)

                Connections {
                    target: activityModel
                    ignoreUnknownSignals: true
                    function onInteractiveActivityReceived() {
                        if (!activityList.atYBeginning) {
                            newActivitiesButtonLoader.active = true;
                        }
                    }
                }
            }

            Loader {
                id: newActivitiesButtonLoader
                objectName: "newActivitiesButtonLoader"
                anchors.top: activityList.top
                anchors.topMargin: 5
                anchors.horizontalCenter: activityList.horizontalCenter
                width: Style.newActivitiesButtonWidth
                height: Style.newActivitiesButtonHeight
                z: 1
                active: false

                sourceComponent: Button {
                    id: newActivitiesButton
                    objectName: "newActivitiesButton"
                    hoverEnabled: true
                    padding: Style.smallSpacing
                    text: qsTr("New activities")
                    icon.source: "image://svgimage-custom-color/expand-less-black.svg" + "/" + Style.currentUserHeaderTextColor
                    icon.width: Style.activityLabelBaseWidth
                    icon.height: Style.activityLabelBaseWidth
                    icon.color: "transparent"

                    onClicked: {
                        activityList.scrollToTop();
                        newActivitiesButtonLoader.active = false;
                    }

                    onHoveredChanged: {
                        if (hovered) {
                            newActivitiesButtonDisappearTimer.stop();
                        } else {
                            newActivitiesButtonDisappearTimer.restart();
                        }
                    }

                    Timer {
                        id: newActivitiesButtonDisappearTimer
                        objectName: "newActivitiesButtonTimer"
                        interval: Style.newActivityButtonDisappearTimeout
                        running: newActivitiesButtonLoader.active && !newActivitiesButton.hovered
                        repeat: false
                        onTriggered: fadeoutActivitiesButtonDisappear.running = true
                    }

                    OpacityAnimator {
                        id: fadeoutActivitiesButtonDisappear
                        target: newActivitiesButton
                        from: 1
                        to: 0
                        duration: Style.newActivityButtonDisappearFadeTimeout
                        loops: 1
                        running: false
                        onFinished: newActivitiesButtonLoader.active = false
                    }
                }
            }
        }
    }
}
