import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Qt5Compat.GraphicalEffects
import Style
import com.brennik.doduvozired.desktopclient

ApplicationWindow {
    id: root

    color: "transparent"
    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint

    readonly property int windowSpacing: 10
    readonly property int windowWidth: 240
    readonly property string svgImage: "image://svgimage-custom-color/%1.svg" + "/"
    readonly property string talkIcon: svgImage.arg("wizard-talk")
    readonly property string deleteIcon: svgImage.arg("delete")

    property var accountState: ({})
    property var talkNotificationData: ({})
    property string subject: ""
    property var links: []
    property string link: ""
    property string ringtonePath: "qrc:///client/theme/call-notification.wav"
    readonly property bool usingUserAvatar: talkNotificationData.userAvatar !== undefined && talkNotificationData.userAvatar !== ""

    width: windowWidth
    height: rootBackground.height

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    function closeNotification() {
        callStateChecker.checking = false;
        ringSound.stop();
        root.close();
        Systray.destroyDialog(root);
    }

    Component.onCompleted: {
        Systray.forceWindowInit(root);
        Systray.positionNotificationWindow(root);
        root.show();
        root.raise();
        root.requestActivate();
        ringSound.play();
        callStateChecker.checking = true;
    }

    CallStateChecker {
        id: callStateChecker
        token: root.talkNotificationData.conversationToken !== undefined ? root.talkNotificationData.conversationToken : ""
        accountState: root.accountState
        onStopNotifying: root.closeNotification()
    }

    SoundEffect {
        id: ringSound
        source: root.ringtonePath
        loops: 9
    }

    Rectangle {
        id: rootBackground
        width: parent.width
        height: contentLayout.height + root.windowSpacing * 2
        radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
        color: Style.colorWithoutTransparency(palette.base)
        border.width: Style.trayWindowBorderWidth
        border.color: palette.dark
        clip: true

        Loader {
            id: backgroundLoader
            anchors.fill: parent
            active: root.usingUserAvatar
            sourceComponent: Item {
                Image {
                    id: backgroundImage
                    anchors.fill: parent
                    source: root.talkNotificationData.userAvatar
                    fillMode: Image.PreserveAspectCrop
                    visible: false
                }
                FastBlur {
                    id: backgroundBlur
                    anchors.fill: parent
                    source: backgroundImage
                    radius: 50
                    visible: false
                }
                Rectangle {
                    id: backgroundMask
                    anchors.fill: parent
                    radius: rootBackground.radius
                    visible: false
                }
                OpacityMask {
                    anchors.fill: parent
                    source: backgroundBlur
                    maskSource: backgroundMask
                }
                Rectangle {
                    anchors.fill: parent
                    radius: rootBackground.radius
                    color: "black"
                    opacity: 0.4
                }
            }
        }

        ColumnLayout {
            id: contentLayout
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: root.windowSpacing
            spacing: root.windowSpacing

            Item {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Style.accountAvatarSize
                Layout.preferredHeight: Style.accountAvatarSize
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Chat notification caller avatar")

                Image {
                    id: callerAvatar
                    anchors.fill: parent
                    visible: false
                    source: root.usingUserAvatar ? root.talkNotificationData.userAvatar : ""
                    sourceSize.width: Style.accountAvatarSize
                    sourceSize.height: Style.accountAvatarSize
                }
                OpacityMask {
                    anchors.fill: parent
                    visible: root.usingUserAvatar
                    source: callerAvatar
                    maskSource: Rectangle {
                        width: Style.accountAvatarSize
                        height: Style.accountAvatarSize
                        radius: width / 2
                        visible: false
                    }
                }
                Image {
                    objectName: "callIcon"
                    anchors.fill: parent
                    visible: !root.usingUserAvatar
                    source: root.talkIcon + (Style.darkMode ? palette.windowText : Style.vyBlue)
                    sourceSize.width: Style.accountAvatarSize
                    sourceSize.height: Style.accountAvatarSize
                }
            }

            EnforcedPlainTextLabel {
                objectName: "callSubject"
                Layout.fillWidth: true
                text: root.subject
                font.pixelSize: Style.topLinePixelSize
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                color: root.usingUserAvatar ? "white" : palette.windowText
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 5

                Repeater {
                    model: root.links

                    PrimaryPillButton {
                        required property var modelData
                        objectName: "answerCallButton"
                        Layout.fillWidth: true
                        Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                        visible: modelData.verb === "WEB"
                        text: modelData.label
                        iconSource: root.talkIcon + palette.brightText
                        Accessible.name: qsTr("Answer chat call notification")
                        onClicked: {
                            Systray.openUrlInBrowser(modelData.link);
                            root.closeNotification();
                        }
                    }
                }

                PrimaryPillButton {
                    objectName: "declineCallButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                    text: qsTr("Decline")
                    iconSource: root.deleteIcon + "white"
                    Accessible.name: qsTr("Decline chat call notification")
                    onClicked: root.closeNotification()
                }
            }
        }
    }
}
