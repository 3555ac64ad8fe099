import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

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

            objectName: "actionButton_" + modelData.verb
            Layout.alignment: Qt.AlignTop | Qt.AlignRight
            text: modelData.label
            padding: Style.smallSpacing
            iconSource: modelData.imageSource ? modelData.imageSource + Style.adjustedCurrentUserHeaderColor : ""
            visible: modelData.verb !== "REPLY" || root.talkReplyButtonVisible
            onClicked: {
                if (modelData.verb === "REPLY") {
                    root.showReplyField();
                } else {
                    root.triggerAction(index);
                }
            }
        }
    }
}
