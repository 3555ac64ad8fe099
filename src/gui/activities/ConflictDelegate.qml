import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../tray"

Item {
    id: root

    required property string existingFileName
    required property string existingSize
    required property string conflictSize
    required property string existingDate
    required property string conflictDate
    required property bool existingSelected
    required property bool conflictSelected
    required property url existingPreviewUrl
    required property url conflictPreviewUrl
    required property var model

    EnforcedPlainTextLabel {
        id: existingFileNameLabel
        objectName: "conflictFileName"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        text: root.existingFileName
        font.bold: true
        font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        elide: Text.ElideRight
        color: palette.windowText
    }

    RowLayout {
        anchors.top: existingFileNameLabel.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottomMargin: 8

        ConflictItemFileInfo {
            objectName: "localVersion"
            Layout.fillWidth: true
            Layout.fillHeight: true
            itemSelected: root.conflictSelected
            itemPreviewUrl: root.conflictPreviewUrl
            itemVersionLabel: qsTr('Local version')
            itemDateLabel: root.conflictDate
            itemFileSizeLabel: root.conflictSize
            onSelectedChanged: root.model.conflictSelected = itemSelected
        }

        ConflictItemFileInfo {
            objectName: "serverVersion"
            Layout.fillWidth: true
            Layout.fillHeight: true
            itemSelected: root.existingSelected
            itemPreviewUrl: root.existingPreviewUrl
            itemVersionLabel: qsTr('Server version')
            itemDateLabel: root.existingDate
            itemFileSizeLabel: root.existingSize
            onSelectedChanged: root.model.existingSelected = itemSelected
        }
    }
}
