import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brennik.doduvozired.desktopclient
import "../tray"

ItemDelegate {
    id: root

    required property var model
    required property int index

    property Flickable flickable
    property int iconSize: Style.trayListItemIconSize
    property bool isFileActivityList: false

    readonly property bool isChatActivity: model.objectType === "chat" || model.objectType === "room" || model.objectType === "call"
    readonly property bool isTalkReplyPossible: model.conversationToken !== ""
    property bool isTalkReplyOptionVisible: model.messageSent !== ""

    leftPadding: Style.wynActivityItemDistanceToFrame
    rightPadding: Style.wynActivityItemDistanceToFrame
    padding: Style.standardSpacing
    hoverEnabled: true

    Accessible.role: Accessible.ListItem
    Accessible.name: (model.path !== "" && model.displayPath !== "") ? qsTr("Open %1 locally").arg(model.displayPath) : model.message
    Accessible.onPressAction: root.clicked()

    background: Rectangle {
        radius: Style.mediumRoundedButtonRadius
        // The row reached with the keys is drawn as the one under the pointer: its text takes
        // the highlighted colour then, which is not readable on the plain background.
        color: root.pressed ? Style.wynWhite : root.hovered || root.activeFocus ? Style.wynHover : Style.wynBackgroundColor
    }

    TrayToolTip {
        visible: root.hovered && !activityContent.childHovered && model.displayLocation !== ""
        text: qsTr("In %1").arg(model.displayLocation)
    }

    contentItem: ColumnLayout {
        spacing: Style.smallSpacing

        ActivityItemContent {
            id: activityContent
            Layout.fillWidth: true
            Layout.minimumHeight: Style.minActivityHeight
            adaptiveTextColor: root.activeFocus ? palette.highlightedText : palette.text
            highlighted: root.activeFocus || root.hovered
            showDismissButton: model.isDismissable
            iconSize: root.iconSize
            activityData: model
            activity: model.activity
            isFileActivityList: root.isFileActivityList
            isTalkReplyOptionVisible: root.isTalkReplyOptionVisible
            onDismissButtonClicked: activityModel.slotTriggerDismiss(model.activityIndex)
            onShowReplyField: root.isTalkReplyOptionVisible = true
        }

        Loader {
            id: talkReplyTextFieldLoader
            objectName: "talkReplyLoader"
            active: root.isChatActivity && root.isTalkReplyPossible && model.messageSent === ""
            visible: root.isTalkReplyOptionVisible
            Layout.preferredWidth: Style.talkReplyTextFieldPreferredWidth
            Layout.preferredHeight: Style.talkReplyTextFieldPreferredHeight
            Layout.leftMargin: Style.trayListItemIconSize + Style.trayHorizontalMargin

            sourceComponent: TalkReplyTextField {
                objectName: "talkReplyField"
                onSendReply: reply => {
                    UserModel.currentUser.sendReplyMessage(model.activityIndex, model.conversationToken, reply, model.messageId);
                    talkReplyTextFieldLoader.visible = false;
                }
            }
        }
    }
}
