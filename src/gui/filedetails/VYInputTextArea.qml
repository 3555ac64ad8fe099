import QtQuick
import QtQuick.Controls
import Style
import com.brennik.doduvozired.desktopclient

// A wrapping, growing input with a submit button in its bottom right corner, which ends the
// editing as leaving the area does.
TextArea {
    id: root

    readonly property color accentColor: palette.highlight
    readonly property color secondaryColor: palette.placeholderText
    readonly property alias submitButton: submitButton

    selectByMouse: true
    wrapMode: TextEdit.Wrap
    rightPadding: submitButton.width

    background: Rectangle {
        objectName: "inputAreaBackground"
        radius: Style.slightlyRoundedButtonRadius
        border.width: Style.normalBorderWidth
        border.color: root.activeFocus ? root.accentColor : root.secondaryColor
        color: palette.base
    }

    Button {
        id: submitButton
        objectName: "inputSubmitButton"

        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.margins: 1
        width: height
        height: root.height - 2

        // The text keeps the focus: a click submits it without ending the editing first.
        focusPolicy: Qt.NoFocus
        flat: true
        background: null
        display: AbstractButton.IconOnly
        enabled: root.text !== ""
        icon.source: "image://svgimage-custom-color/confirm.svg/" + root.secondaryColor
        icon.color: hovered && enabled && UserModel.currentUser ? UserModel.currentUser.accentColor : root.secondaryColor

        onClicked: root.editingFinished()
    }
}
