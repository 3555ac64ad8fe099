import QtQuick
import QtQuick.Window
import Style
import com.brennik.doduvozired.desktopclient

// The tray's two list models as the tray window reads them: every role by its QML name, and
// the icons through the tray's image providers.
Window {
    id: root

    required property var activityModel
    required property var searchModel

    // The names each delegate read, for the test to hold against the models' role names.
    property var activityRolesRead: []
    property var searchRolesRead: []

    width: 2 * Style.wynTrayWindowWidth
    height: Style.trayWindowHeight
    color: Style.wynBackgroundColor
    visible: true

    component IconImage: Image {
        width: Style.trayListItemIconSize
        height: Style.trayListItemIconSize
        sourceSize.width: width
        sourceSize.height: height
        asynchronous: true
        fillMode: Image.PreserveAspectFit
    }

    Row {
        anchors.fill: parent

        ListView {
            id: activities
            width: parent.width / 2
            height: parent.height
            model: root.activityModel
            spacing: Style.smallSpacing

            delegate: Row {
                id: activityRow

                required property var model
                required property int index

                readonly property var roles: ({
                    icon: model.icon,
                    objectType: model.objectType,
                    objectId: model.objectId,
                    objectName: model.objectName,
                    links: model.links,
                    linksContextMenu: model.linksContextMenu,
                    linksForActionButtons: model.linksForActionButtons,
                    subject: model.subject,
                    activityTextTitleColor: model.activityTextTitleColor,
                    type: model.type,
                    message: model.message,
                    displayPath: model.displayPath,
                    path: model.path,
                    openablePath: model.openablePath,
                    displayLocation: model.displayLocation,
                    link: model.link,
                    dateTime: model.dateTime,
                    displayActions: model.displayActions,
                    showFileDetails: model.showFileDetails,
                    isShareable: model.isShareable,
                    isDismissable: model.isDismissable,
                    isCurrentUserFileActivity: model.isCurrentUserFileActivity,
                    thumbnail: model.thumbnail,
                    conversationToken: model.conversationToken,
                    messageId: model.messageId,
                    messageSent: model.messageSent,
                    userAvatar: model.userAvatar,
                    activityIndex: model.activityIndex,
                    activity: model.activity,
                    serverHasIntegration: model.serverHasIntegration
                })

                spacing: Style.smallSpacing
                Component.onCompleted: if (index === 0) root.activityRolesRead = Object.keys(roles)

                IconImage {
                    source: activityRow.roles.icon
                }

                Column {
                    width: activities.width - Style.trayListItemIconSize - Style.smallSpacing

                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        text: activityRow.roles.subject
                        color: activityRow.roles.activityTextTitleColor
                        font.pixelSize: Style.topLinePixelSize
                    }

                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        text: [activityRow.roles.message, activityRow.roles.displayLocation, activityRow.roles.dateTime]
                            .filter(part => part !== undefined && part !== "").join(" · ")
                        color: Style.wynTrayFontColor
                        font.pixelSize: Style.wynFontHintPixelSize
                    }

                    Row {
                        spacing: Style.smallSpacing
                        Repeater {
                            model: activityRow.roles.linksForActionButtons
                            delegate: Text {
                                required property var modelData
                                textFormat: Text.PlainText
                                text: modelData.label
                                color: Style.vyBlue
                                font.pixelSize: Style.wynFontHintPixelSize
                            }
                        }
                    }
                }
            }
        }

        ListView {
            id: results
            width: parent.width / 2
            height: parent.height
            model: root.searchModel
            spacing: Style.smallSpacing
            section.property: "providerName"
            section.delegate: Text {
                required property string section
                textFormat: Text.PlainText
                text: section
                color: Style.wynTrayFontColor
                font.bold: true
                font.pixelSize: Style.topLinePixelSize
            }

            delegate: Row {
                id: resultRow

                required property var model
                required property int index

                readonly property var roles: ({
                    providerName: model.providerName,
                    providerId: model.providerId,
                    darkImagePlaceholder: model.darkImagePlaceholder,
                    lightImagePlaceholder: model.lightImagePlaceholder,
                    darkIcons: model.darkIcons,
                    lightIcons: model.lightIcons,
                    darkIconsIsThumbnail: model.darkIconsIsThumbnail,
                    lightIconsIsThumbnail: model.lightIconsIsThumbnail,
                    resultTitle: model.resultTitle,
                    subline: model.subline,
                    resourceUrlRole: model.resourceUrlRole,
                    isRounded: model.isRounded,
                    type: model.type,
                    typeAsString: model.typeAsString
                })

                spacing: Style.smallSpacing
                Component.onCompleted: if (index === 0) root.searchRolesRead = Object.keys(roles)

                IconImage {
                    source: resultRow.roles.typeAsString === "FetchMoreTrigger" ? ""
                        : "image://tray-image-provider/" + (Style.darkMode ? resultRow.roles.darkIcons : resultRow.roles.lightIcons)
                }

                Column {
                    Text {
                        textFormat: Text.PlainText
                        text: resultRow.roles.typeAsString === "FetchMoreTrigger" ? qsTr("Load more results") : resultRow.roles.resultTitle
                        color: Style.wynTrayFontColor
                        font.pixelSize: Style.topLinePixelSize
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: resultRow.roles.subline
                        color: Style.wynTrayFontColor
                        font.pixelSize: Style.wynFontHintPixelSize
                    }
                }
            }
        }
    }
}
