import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Style
import com.brennik.doduvozired.desktopclient
import "../tray"

// A file's header (icon, name, size and age, lock, tags) over its sharing view.
Page {
    id: root

    property var accountState: ({})
    property string localPath: ""
    property int intendedPadding: Style.standardSpacing * 2
    property int iconSize: 32
    property StackView rootStackView: StackView {}
    property bool showCloseButton: false
    property bool backgroundsVisible: true
    property color accentColor: Style.vyBlue

    property FileDetails fileDetails: FileDetails {
        id: fileDetails
        localPath: root.localPath
    }

    // Without a tag model (a file outside every folder, or not synced yet) there are no tags.
    readonly property var fileTagModel: fileDetails.fileTagModel
    readonly property int totalTags: fileTagModel ? fileTagModel.totalTags : 0
    readonly property int maxTags: fileTagModel ? fileTagModel.maxTags : 0
    readonly property bool showLock: fileDetails.lockExpireString !== ""
    readonly property int textRightMargin: showCloseButton ? intendedPadding : 0

    signal closeButtonClicked

    font.family: Style.wynOpenSansRegular
    font.pixelSize: Style.wynFontPixelSize
    font.weight: Style.wynFontNormalWeight
    palette.windowText: Style.wynTrayFontColor

    topPadding: intendedPadding
    bottomPadding: intendedPadding
    leftPadding: 0
    rightPadding: 0

    background: Rectangle {
        color: Style.wynBackgroundColor
        visible: root.backgroundsVisible
    }

    Connections {
        target: Systray

        function onShowFileDetailsPage(fileLocalPath, page) {
            // The page has no activity view: only a request for sharing changes it.
            if (page !== Systray.Sharing || !fileDetails.sharingAvailable || fileLocalPath !== root.localPath) {
                return;
            }
            swipeView.currentIndex = shareViewLoader.SwipeView.index;
        }
    }

    // Positioned by anchors and a column rather than by layouts: the lock and the tags come
    // after the header was first laid out, and a layout in the tray's drawer missed them.
    header: Item {
        implicitHeight: root.topPadding + Math.max(headerGridLayout.implicitHeight, closeButton.visible ? closeButton.height : 0)

        Image {
            id: fileIcon
            objectName: "fileDetailsIcon"

            anchors.left: parent.left
            anchors.leftMargin: Style.wynMediumMargin
            anchors.top: headerGridLayout.top
            anchors.bottom: headerGridLayout.bottom
            width: Style.trayListItemIconSize
            verticalAlignment: Image.AlignVCenter
            horizontalAlignment: Image.AlignHCenter
            source: fileDetails.iconUrl
            sourceSize.width: Style.trayListItemIconSize
            sourceSize.height: Style.trayListItemIconSize
            fillMode: Image.PreserveAspectFit
        }

        Column {
            id: headerGridLayout
            objectName: "fileDetailsHeaderGrid"

            readonly property int rows: 2 + (root.showLock ? 1 : 0) + (root.totalTags > 0 ? 1 : 0)

            anchors.top: parent.top
            anchors.topMargin: root.topPadding
            anchors.left: fileIcon.right
            anchors.leftMargin: Style.standardSpacing
            anchors.right: closeButton.visible ? closeButton.left : parent.right
            anchors.rightMargin: closeButton.visible ? Style.standardSpacing : 0
            spacing: Style.standardSpacing / 2

            EnforcedPlainTextLabel {
                id: fileNameLabel
                objectName: "fileDetailsName"
                width: headerGridLayout.width - Style.wynFileDetailsHeaderModifier
                text: fileDetails.name
                color: palette.windowText
                font.pixelSize: Style.wynFontPixelSizeTitle
                font.weight: Style.wynFontBoldWeight
                wrapMode: Text.Wrap
            }

            EnforcedPlainTextLabel {
                id: fileDetailsLabel
                objectName: "fileDetailsSizeAndAge"
                width: headerGridLayout.width - Style.wynFileDetailsHeaderModifier
                text: `${fileDetails.sizeString}, ${fileDetails.lastChangedString}`
                color: palette.windowText
                font.pixelSize: Style.wynFontHintPixelSize
                font.weight: Style.wynFontNormalWeight
                wrapMode: Text.Wrap
            }

            EnforcedPlainTextLabel {
                id: fileLockLabel
                objectName: "fileDetailsLock"
                width: headerGridLayout.width - root.textRightMargin
                text: fileDetails.lockExpireString
                color: palette.midlight
                font.pixelSize: Style.wynFontHintPixelSize
                wrapMode: Text.Wrap
                visible: root.showLock
            }

            // The chips' widths follow the row's: the row takes its width from the grid only.
            Item {
                id: tagRow
                objectName: "fileDetailsTags"

                readonly property real spacing: Style.standardSpacing / 2
                width: headerGridLayout.width - root.textRightMargin
                implicitHeight: tagChips.implicitHeight
                visible: root.totalTags > 0

                Row {
                    id: tagChips

                    anchors.left: parent.left
                    anchors.top: parent.top
                    spacing: tagRow.spacing

                    Repeater {
                        id: tagRepeater

                        model: root.fileTagModel
                        delegate: FileTag {
                            required property string display

                            objectName: "fileTag"
                            width: Math.min(implicitWidth, (tagRow.width - tagRow.spacing - overflowTag.width) / 3 - tagRow.spacing)
                            text: display
                            color: palette.windowText
                            font.pixelSize: Style.wynFontHintPixelSize
                        }

                        Component.onCompleted: {
                            if (root.fileTagModel) {
                                root.fileTagModel.maxTags = 3;
                            }
                        }
                        onModelChanged: {
                            if (root.fileTagModel) {
                                root.fileTagModel.maxTags = 3;
                            }
                        }
                    }

                    FileTag {
                        id: overflowTag
                        objectName: "fileTagOverflow"

                        text: "+" + (root.totalTags - root.maxTags)
                        color: palette.windowText
                        font.pixelSize: Style.wynFontHintPixelSize
                        visible: root.totalTags > root.maxTags

                        HoverHandler {
                            id: overflowHover
                        }

                        ToolTip {
                            id: overflowToolTip
                            objectName: "fileTagOverflowToolTip"

                            visible: overflowHover.hovered
                            text: root.fileTagModel ? root.fileTagModel.overflowTagsString : ""
                            contentItem: EnforcedPlainTextLabel {
                                text: overflowToolTip.text
                                color: Style.wynTrayFontColor
                                font.family: Style.wynOpenSansRegular
                                font.pixelSize: Style.wynFontPixelSize
                                wrapMode: Text.Wrap
                            }
                            background: Rectangle {
                                color: Style.wynBackgroundColor
                                border.color: Style.wynBorderColor
                                border.width: 1
                                radius: 4
                            }
                        }
                    }
                }
            }
        }

        IconButton {
            id: closeButton
            objectName: "fileDetailsCloseButton"

            anchors.right: parent.right
            anchors.rightMargin: root.textRightMargin
            anchors.verticalCenter: headerGridLayout.verticalCenter
            width: Style.iconButtonWidth
            height: width
            // A cross in the text colour: the quit symbol read as "quit the program", and was
            // dark on the dark look. The button follows the pointer so its tool tip shows.
            iconSource: "image://svgimage-custom-color/close.svg/" + Style.wynTrayFontColor
            toolTipText: qsTr("Dismiss")
            Accessible.name: qsTr("Dismiss")
            visible: root.showCloseButton
            onClicked: root.closeButtonClicked()
        }
    }

    SwipeView {
        id: swipeView
        objectName: "fileDetailsSwipeView"

        anchors.fill: parent
        clip: true

        Loader {
            id: shareViewLoader
            objectName: "shareViewLoader"

            width: swipeView.width
            height: swipeView.height
            active: fileDetails.sharingAvailable
            sourceComponent: ShareView {
                objectName: "shareView"
                anchors.fill: parent
                accountState: root.accountState
                localPath: root.localPath
                fileDetails: root.fileDetails
                horizontalPadding: root.intendedPadding
                iconSize: root.iconSize
                rootStackView: root.rootStackView
                backgroundsVisible: root.backgroundsVisible
                accentColor: root.accentColor
            }
        }
    }
}
