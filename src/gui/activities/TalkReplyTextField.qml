import QtQuick
import QtQuick.Controls
import Style
import com.brennik.doduvozired.desktopclient

TextField {
    id: replyMessageTextField

    signal sendReply(string reply)

    function sendReplyMessage() {
        if (text === "") {
            return;
        }
        replyMessageTextField.sendReply(text);
    }

    height: Style.talkReplyTextFieldPreferredHeight
    placeholderText: qsTr("Reply to …")
    rightPadding: sendReplyMessageButton.width + Style.smallSpacing

    onAccepted: sendReplyMessage()

    background: Rectangle {
        color: palette.base
        border.color: palette.dark
        radius: Style.trayWindowRadius
    }

    Button {
        id: sendReplyMessageButton
        objectName: "sendReplyButton"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: Style.talkReplyTextFieldPreferredWidth * 0.12
        flat: true
        opacity: 0.8
        enabled: replyMessageTextField.text !== ""
        display: AbstractButton.IconOnly
        icon.source: "image://svgimage-custom-color/send.svg/" + palette.dark
        icon.color: hovered || !enabled ? palette.dark
            : (UserModel.currentUser ? UserModel.currentUser.accentColor : palette.dark)
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Send reply to chat message")
        onClicked: replyMessageTextField.sendReplyMessage()
    }
}
