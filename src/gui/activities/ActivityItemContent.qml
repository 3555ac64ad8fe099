import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Style
import com.brennik.doduvozired.desktopclient
import "../tray"

RowLayout {
    id: root

    required property color adaptiveTextColor
    property var activityData: ({})
    property var activity: ({})
    property bool showDismissButton: false
    property bool isFileActivityList: false
    property bool isTalkReplyOptionVisible: false
    property bool childHovered: fileDetailsButton.hovered || dismissActionButton.hovered
    property int iconSize: Style.trayListItemIconSize
    // The row is drawn in the highlight colour: the icon, often of that same blue, takes the
    // text colour so that it stays visible.
    property bool highlighted: false

    signal dismissButtonClicked
    signal showReplyField

    spacing: Style.standardSpacing

    readonly property var thumbnail: activityData.thumbnail
    readonly property bool hasThumbnail: thumbnail !== undefined && thumbnail !== null && thumbnail.source !== undefined
        && thumbnail.source !== ""

    Item {
        id: thumbnailItem
        Layout.preferredWidth: Style.wynIconSize
        Layout.preferredHeight: Style.wynIconSize
        Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter

        readonly property int imageWidth: width * (1 - Style.thumbnailImageSizeReduction)
        readonly property int imageHeight: height * (1 - Style.thumbnailImageSizeReduction)
        readonly property int thumbnailRadius: root.hasThumbnail && root.thumbnail.isUserAvatar ? width / 2 : 3
        readonly property real paintedThumbnailWidth: !root.hasThumbnail || thumbnailImage.status !== Image.Ready ? 0
            : root.thumbnail.isMimeTypeIcon ? thumbnailImage.paintedWidth * 0.8 : thumbnailImage.paintedWidth
        readonly property real paintedThumbnailHeight: !root.hasThumbnail || thumbnailImage.status !== Image.Ready ? 0
            : root.thumbnail.isMimeTypeIcon ? thumbnailImage.paintedHeight * 0.55 : thumbnailImage.paintedHeight

        Image {
            id: thumbnailImage
            objectName: "activityThumbnail"
            anchors.fill: parent
            visible: false
            source: root.hasThumbnail ? root.thumbnail.source : ""
            sourceSize.width: 64
            sourceSize.height: 64
            cache: true
            fillMode: Image.PreserveAspectFit
        }

        OpacityMask {
            anchors.fill: parent
            visible: root.hasThumbnail
            source: thumbnailImage
            maskSource: Rectangle {
                width: thumbnailItem.width
                height: thumbnailItem.height
                radius: thumbnailItem.thumbnailRadius
                visible: false
            }
        }

        Image {
            id: activityIcon
            objectName: "activityIcon"
            readonly property int w: width
            readonly property int h: height
            width: root.hasThumbnail ? parent.width * 0.6 : parent.width
            height: width
            anchors.verticalCenter: root.hasThumbnail ? undefined : parent.verticalCenter
            anchors.left: root.hasThumbnail ? parent.right : parent.left
            anchors.leftMargin: root.hasThumbnail ? -(w / 2 + (w - paintedWidth) / 2 + (thumbnailItem.width - Style.wynIconSize) / 2
                + (thumbnailItem.width - thumbnailItem.paintedThumbnailWidth) / 2 + thumbnailItem.thumbnailRadius / 4) : 0
            anchors.top: root.hasThumbnail ? parent.bottom : undefined
            anchors.topMargin: root.hasThumbnail ? -(h / 2 + (h - paintedHeight) / 2 + (thumbnailItem.height - Style.wynIconSize) / 4
                + (thumbnailItem.height - thumbnailItem.paintedThumbnailHeight) / 4 + thumbnailItem.thumbnailRadius / 4) : 0
            source: root.activityData.icon ? root.activityData.icon + "/" + palette.text : ""
            sourceSize.width: 64
            sourceSize.height: 64
            mipmap: true
            cache: true
            fillMode: Image.PreserveAspectFit
            visible: !activityIconOnHighlight.visible
        }

        ColorOverlay {
            id: activityIconOnHighlight
            objectName: "activityIconOnHighlight"
            anchors.fill: activityIcon
            source: activityIcon
            color: root.adaptiveTextColor
            visible: root.highlighted && activityIcon.status === Image.Ready
        }
    }

    ColumnLayout {
        id: activityTextColumn
        // Fills what the icon leaves. A preferred width bound to the row's own width would make
        // the layout settle before the wrapped texts report their height, and cut them to one
        // line.
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        spacing: Style.extraSmallSpacing

        // The two lines place their wrapping text beside the parts at the right by anchors: a
        // layout takes a wrapped text's height at its natural width, so a text that wraps only
        // at the width it gets would be cut to one line.
        Item {
            Layout.fillWidth: true
            implicitHeight: Math.max(activityTextTitle.visible ? activityTextTitle.implicitHeight : 0, titleExtras.implicitHeight)

            EnforcedPlainTextLabel {
                id: activityTextTitle
                objectName: "activityTitle"
                anchors.left: parent.left
                anchors.right: titleExtras.left
                anchors.rightMargin: titleExtras.implicitWidth > 0 ? Style.smallSpacing : 0
                anchors.verticalCenter: parent.verticalCenter
                text: (root.activityData.type === "Activity" || root.activityData.type === "Notification")
                    ? root.activityData.subject : root.activityData.message
                visible: text !== ""
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
                color: root.adaptiveTextColor
            }

            RowLayout {
                id: titleExtras
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: Style.smallSpacing

                EnforcedPlainTextLabel {
                    objectName: "activityDateTime"
                    text: root.activityData.dateTime
                    visible: text !== ""
                    font.family: Style.wynOpenSansRegular
                    font.pixelSize: Style.wynFontHintPixelSize
                    color: root.adaptiveTextColor
                }

                IconButton {
                    id: fileDetailsButton
                    objectName: "fileDetailsButton"
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    visible: root.activityData.showFileDetails === true
                    iconSource: Style.wynMore
                    iconSourceHovered: Style.wynMoreHover
                    toolTipText: qsTr("Open file details")
                    onClicked: fileDetailsMenu.visible ? fileDetailsMenu.close() : fileDetailsMenu.popup()

                    AutoSizingMenu {
                        id: fileDetailsMenu
                        background: Rectangle {
                            color: Style.wynBackgroundColor
                            border.color: Style.wynBorderColor
                            radius: Style.wynCornerRadius
                        }

                        MenuItem {
                            text: qsTr("File details")
                            onTriggered: Systray.presentShareViewInTray(root.activityData.openablePath)
                            background: Rectangle {
                                color: parent.pressed ? Style.wynButtonPressed : parent.hovered ? Style.wynHover : "transparent"
                                radius: Style.wynCornerRadius
                            }
                        }
                        MenuItem {
                            text: qsTr("File actions")
                            visible: root.activityData.serverHasIntegration === true
                            height: visible ? implicitHeight : 0
                            onTriggered: Systray.presentFileActionsViewInSystray(root.activityData.openablePath)
                            background: Rectangle {
                                color: parent.pressed ? Style.wynButtonPressed : parent.hovered ? Style.wynHover : "transparent"
                                radius: Style.wynCornerRadius
                            }
                        }
                    }
                }

                IconButton {
                    id: dismissActionButton
                    objectName: "dismissButton"
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    visible: root.showDismissButton
                    iconSource: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
                    toolTipText: qsTr("Dismiss")
                    onClicked: root.dismissButtonClicked()
                }
            }
        }

        Item {
            Layout.fillWidth: true
            implicitHeight: Math.max(activityTextInfo.visible ? activityTextInfo.implicitHeight : 0, infoExtras.implicitHeight)
            visible: activityTextInfo.visible || talkReplyMessageSent.visible || activityActions.visible

            EnforcedPlainTextLabel {
                id: activityTextInfo
                objectName: "activityInfo"
                anchors.left: parent.left
                anchors.right: infoExtras.left
                anchors.rightMargin: infoExtras.implicitWidth > 0 ? Style.smallSpacing : 0
                anchors.verticalCenter: parent.verticalCenter
                text: (root.activityData.type === "Sync" || root.activityData.type === "File") ? root.activityData.subject
                    : root.activityData.type === "Notification" ? root.activityData.message : ""
                visible: text !== ""
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                maximumLineCount: 10
                font.family: Style.wynOpenSansRegular
                font.pixelSize: Style.wynFontHintPixelSize
                color: root.adaptiveTextColor
            }

            // At the right, unless a sent reply shows without an info text: then from the left.
            RowLayout {
                id: infoExtras
                x: activityTextInfo.visible || !talkReplyMessageSent.visible ? parent.width - width : 0
                anchors.top: parent.top
                spacing: Style.smallSpacing

                EnforcedPlainTextLabel {
                    id: talkReplyMessageSent
                    objectName: "talkReplyMessageSent"
                    Layout.maximumWidth: activityTextColumn.width / 2
                    text: root.activityData.messageSent ? root.activityData.messageSent : ""
                    visible: text !== ""
                    elide: Text.ElideRight
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    color: Style.wynTrayFontColor
                }

                ActivityItemActions {
                    id: activityActions
                    objectName: "activityActions"
                    Layout.alignment: Qt.AlignTop | Qt.AlignRight
                    visible: !root.isFileActivityList && root.activityData.linksForActionButtons !== undefined
                        && root.activityData.linksForActionButtons.length > 0
                    displayActions: root.activityData.displayActions === true
                    objectType: root.activityData.objectType
                    linksForActionButtons: root.activityData.linksForActionButtons
                    linksContextMenu: root.activityData.linksContextMenu
                    maxActionButtons: activityModel ? activityModel.maxActionButtons : 0
                    talkReplyButtonVisible: (root.activityData.messageSent === "" || root.activityData.messageSent === undefined)
                        && !root.isTalkReplyOptionVisible
                    onTriggerAction: actionIndex => activityModel.slotTriggerAction(root.activityData.activityIndex, actionIndex)
                    onShowReplyField: root.showReplyField()
                }
            }
        }
    }
}
