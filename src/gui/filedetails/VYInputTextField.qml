import QtQuick
import QtQuick.Controls
import Style
import com.brennik.doduvozired.desktopclient

// A single-line input with a submit button inside its right edge; the frame shows focus and,
// through validInput, whether the text can be submitted.
TextField {
    id: root

    readonly property color accentColor: Style.vyBlue
    readonly property color secondaryColor: palette.placeholderText
    readonly property alias submitButton: submitButton
    property bool validInput: true

    selectByMouse: true
    // The style's colours, not the palette's: a dark desktop palette greys disabled text into
    // its own dark background, and the field is greyed while the server takes a change.
    color: enabled ? Style.wynTrayFontColor : Style.vySecondaryTextColor
    verticalAlignment: Text.AlignVCenter
    implicitHeight: Math.max(Style.talkReplyTextFieldPreferredHeight, contentHeight)
    rightPadding: submitButton.width

    background: Rectangle {
        objectName: "inputFieldBackground"
        radius: Style.slightlyRoundedButtonRadius
        border.width: Style.normalBorderWidth
        border.color: root.activeFocus ? (root.validInput ? root.accentColor : Style.errorBoxBackgroundColor) : root.secondaryColor
        color: palette.base
    }

    Button {
        id: submitButton
        objectName: "inputSubmitButton"

        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 1
        width: height
        height: root.height - 2

        // The text keeps the focus: a click submits it without ending the editing first.
        focusPolicy: Qt.NoFocus
        flat: true
        background: null
        display: AbstractButton.IconOnly
        enabled: root.text !== "" && root.validInput
        icon.source: "image://svgimage-custom-color/confirm.svg/" + root.secondaryColor
        icon.color: hovered && enabled && UserModel.currentUser ? UserModel.currentUser.accentColor : root.secondaryColor

        onClicked: root.accepted()
    }
}
