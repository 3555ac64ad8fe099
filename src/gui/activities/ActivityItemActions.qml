import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../tray"

RowLayout {
    id: root

    property string objectType: ""
    property variant linksForActionButtons: []
    property variant linksContextMenu: []
    property bool displayActions: false
    property color moreActionsButtonColor: "transparent"
    property int maxActionButtons: 0
    property Flickable flickable
    property bool talkReplyButtonVisible: true

    signal triggerAction(int actionIndex)
    signal showReplyField

    spacing: Style.smallSpacing

    Repeater {
        model: root.linksForActionButtons

        PrimaryPillButton {
            required property var modelData
            required property int index
            // The verb is a byte array, which reaches QML as an object: compared as text.
            readonly property bool isReply: String(modelData.verb) === "REPLY"

            objectName: "actionButton_" + modelData.verb
            Layout.alignment: Qt.AlignTop | Qt.AlignRight
            text: modelData.label
            padding: Style.smallSpacing
            iconSource: modelData.imageSource ? modelData.imageSource + Style.adjustedCurrentUserHeaderColor : ""
            visible: !isReply || root.talkReplyButtonVisible
            onClicked: {
                if (isReply) {
                    root.showReplyField();
                } else {
                    root.triggerAction(index);
                }
            }
        }
    }
}
