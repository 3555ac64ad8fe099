import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brennik.doduvozired.desktopclient
import "../tray"

// A strip of categories over a grid of their emoji; the first category holds the emoji picked
// last. Hands the picked emoji out by `chosen` and records it in the history.
ColumnLayout {
    id: picker

    signal chosen(string emoji)

    spacing: 0

    FontMetrics {
        id: metrics
    }

    EmojiModel {
        id: emojiModel
    }

    ListView {
        id: categoryStrip
        objectName: "emojiCategories"

        Layout.fillWidth: true
        Layout.margins: 1
        implicitWidth: contentWidth
        implicitHeight: metrics.height * 2
        orientation: ListView.Horizontal
        model: emojiModel.emojiCategoriesModel

        delegate: ItemDelegate {
            id: categoryDelegate

            required property string emoji
            required property string label

            objectName: "emojiCategory_" + label
            width: metrics.height * 2
            height: categoryStrip.height

            contentItem: EnforcedPlainTextLabel {
                text: categoryDelegate.emoji
                font.pointSize: Style.defaultFontPtSize + 2
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            background: Rectangle {
                color: categoryDelegate.palette.highlight
                radius: Style.slightlyRoundedButtonRadius
                visible: categoryDelegate.ListView.isCurrentItem || categoryDelegate.highlighted
                    || categoryDelegate.checked || categoryDelegate.down || categoryDelegate.hovered
            }

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: Style.thickBorderWidth
                color: categoryDelegate.palette.dark
                visible: categoryDelegate.ListView.isCurrentItem
            }

            onClicked: emojiModel.setCategory(label)
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: Style.normalBorderWidth
        color: picker.palette.dark
    }

    ScrollView {
        id: emojiScrollView

        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: metrics.height * 8
        Layout.margins: Style.normalBorderWidth
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        GridView {
            id: emojiGrid
            objectName: "emojiGrid"

            width: emojiScrollView.width
            height: emojiScrollView.height
            cellWidth: metrics.height * 2
            cellHeight: metrics.height * 2
            boundsBehavior: Flickable.DragOverBounds
            model: emojiModel.model

            delegate: ItemDelegate {
                id: emojiDelegate

                required property var modelData
                readonly property bool known: modelData !== undefined && modelData !== null

                objectName: "emojiCell"
                width: metrics.height * 2
                height: metrics.height * 2

                contentItem: EnforcedPlainTextLabel {
                    text: emojiDelegate.known ? emojiDelegate.modelData.unicode : ""
                    font.pointSize: Style.defaultFontPtSize + 4
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                background: Rectangle {
                    color: emojiDelegate.palette.highlight
                    radius: Style.slightlyRoundedButtonRadius
                    visible: emojiDelegate.highlighted || emojiDelegate.checked || emojiDelegate.down || emojiDelegate.hovered
                }

                ToolTip.visible: hovered
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: known ? modelData.shortname : ""

                onClicked: {
                    picker.chosen(known ? modelData.unicode : "");
                    emojiModel.emojiUsed(modelData);
                }
            }

            EnforcedPlainTextLabel {
                objectName: "noRecentEmojis"
                parent: emojiGrid
                anchors.centerIn: parent
                width: parent.width * 0.8
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.bold: true
                text: qsTr("No recent emojis")
                visible: emojiGrid.count === 0
            }
        }
    }
}
