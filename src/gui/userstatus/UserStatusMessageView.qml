import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brennik.doduvozired.desktopclient
import "../tray"

// The status message: emoji, text, a predefined status, when it clears; sent by "Apply".
ColumnLayout {
    id: root

    property UserStatusSelectorModel userStatusSelectorModel: null

    signal finished

    spacing: Style.smallSpacing

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        Layout.bottomMargin: Style.smallSpacing
        horizontalAlignment: Text.AlignHCenter
        font.bold: true
        text: qsTr("Status message")
    }

    RowLayout {
        id: messageRow

        Layout.fillWidth: true
        spacing: 0

        AbstractButton {
            id: emojiButton
            objectName: "emojiButton"

            readonly property string fallbackEmoji: "😀"
            readonly property bool hasEmoji: root.userStatusSelectorModel !== null
                && root.userStatusSelectorModel.userStatusEmoji !== ""
            readonly property bool marked: hovered || checked || emojiPopup.visible

            Layout.preferredWidth: messageField.height
            Layout.preferredHeight: messageField.height
            // Its border lies over the field's while it is marked.
            z: marked ? 1 : 0
            hoverEnabled: true
            padding: 0
            text: hasEmoji ? root.userStatusSelectorModel.userStatusEmoji : fallbackEmoji

            background: Rectangle {
                radius: Style.slightlyRoundedButtonRadius
                color: emojiButton.palette.button
                border.width: Style.normalBorderWidth
                border.color: emojiButton.marked ? Style.vyBlue : emojiButton.palette.dark
            }

            contentItem: EnforcedPlainTextLabel {
                objectName: "emojiButtonText"
                text: emojiButton.text
                opacity: emojiButton.hasEmoji ? 1.0 : 0.7
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            onClicked: emojiPopup.open()
        }

        Popup {
            id: emojiPopup
            objectName: "emojiPopup"

            parent: Overlay.overlay
            anchors.centerIn: Overlay.overlay
            padding: 0
            margins: 0
            clip: true

            background: Rectangle {
                color: emojiPopup.palette.base
                border.width: Style.normalBorderWidth
                border.color: emojiPopup.palette.dark
                radius: Style.slightlyRoundedButtonRadius
            }

            EmojiPicker {
                id: emojiPicker
                objectName: "emojiPicker"

                onChosen: emoji => {
                    if (root.userStatusSelectorModel) {
                        root.userStatusSelectorModel.userStatusEmoji = emoji;
                    }
                    emojiPopup.close();
                }
            }
        }

        TextField {
            id: messageField
            objectName: "messageField"

            Layout.fillWidth: true
            placeholderText: qsTr("What is your status?")
            color: palette.windowText
            text: root.userStatusSelectorModel ? root.userStatusSelectorModel.userStatusMessage : ""
            selectByMouse: true
            onEditingFinished: {
                if (root.userStatusSelectorModel) {
                    root.userStatusSelectorModel.userStatusMessage = text;
                }
            }
        }
    }

    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ListView {
            id: predefinedStatusList
            objectName: "predefinedStatusList"

            spacing: 0
            model: root.userStatusSelectorModel ? root.userStatusSelectorModel.predefinedStatuses : []

            delegate: PredefinedStatusButton {
                required property var modelData

                objectName: "predefinedStatusButton"
                width: predefinedStatusList.width
                leftPadding: 0
                // The emoji and the text of every row line up with the button and the field above.
                emojiWidth: emojiButton.width
                internalSpacing: messageRow.spacing + messageField.leftPadding
                emoji: modelData.icon
                statusText: modelData.message
                clearAtText: root.userStatusSelectorModel ? root.userStatusSelectorModel.clearAtReadable(modelData) : ""
                onClicked: root.userStatusSelectorModel.setPredefinedStatus(modelData)
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Style.smallSpacing

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: qsTr("Clear status message after")
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
        }

        ComboBox {
            id: clearComboBox
            objectName: "clearAtComboBox"

            Layout.fillWidth: true
            Layout.minimumWidth: implicitWidth
            model: root.userStatusSelectorModel ? root.userStatusSelectorModel.clearStageTypes : []
            textRole: "display"
            valueRole: "clearStageType"
            // Shows the time the edited status clears, also when it came from a predefined status.
            displayText: root.userStatusSelectorModel ? root.userStatusSelectorModel.clearAtDisplayString : ""
            onActivated: index => {
                if (root.userStatusSelectorModel) {
                    root.userStatusSelectorModel.setClearAt(valueAt(index));
                }
            }

            indicator: Image {
                x: clearComboBox.mirrored ? clearComboBox.leftPadding : clearComboBox.width - width - clearComboBox.rightPadding
                y: clearComboBox.topPadding + (clearComboBox.availableHeight - height) / 2
                source: "image://svgimage-custom-color/caret-down.svg/" + Style.wynTrayFontColor
                sourceSize.width: 14
                sourceSize.height: 14
            }
        }
    }

    ErrorBox {
        objectName: "errorBox"
        Layout.fillWidth: true
        visible: root.userStatusSelectorModel !== null && root.userStatusSelectorModel.errorMessage !== ""
        text: root.userStatusSelectorModel ? qsTr("Error: %1").arg(root.userStatusSelectorModel.errorMessage) : ""
    }

    RowLayout {
        Layout.fillWidth: true

        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: root.finished()
        }

        Item {
            Layout.fillWidth: true
        }

        Button {
            objectName: "clearButton"
            text: qsTr("Clear")
            onClicked: {
                if (root.userStatusSelectorModel) {
                    root.userStatusSelectorModel.clearUserStatus();
                }
            }
        }

        Button {
            objectName: "applyButton"
            // Taking the focus from the field first hands its text to the model.
            focusPolicy: Qt.StrongFocus
            text: qsTr("Apply")
            onClicked: {
                if (root.userStatusSelectorModel) {
                    root.userStatusSelectorModel.setUserStatus();
                }
            }
        }
    }
}
