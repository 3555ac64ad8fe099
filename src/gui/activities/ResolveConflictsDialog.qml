import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import QtQml.Models
import Style
import com.brennik.doduvozired.desktopclient
import "../tray"
import "../WynComponents"

ApplicationWindow {
    id: conflictsDialog

    required property var allConflicts

    flags: Qt.Window | Qt.Dialog
    visible: true

    color: Style.wynBackgroundColor
    palette.windowText: Style.wynTrayFontColor
    palette.text: Style.wynTrayFontColor

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    width: Style.minimumWidthResolveConflictsDialog
    height: Style.minimumHeightResolveConflictsDialog
    minimumWidth: Style.minimumWidthResolveConflictsDialog
    minimumHeight: Style.minimumHeightResolveConflictsDialog
    title: qsTr('Solve sync conflicts')

    onClosing: close => {
        Systray.destroyDialog(conflictsDialog);
        close.accepted = true;
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.bottomMargin: 5
        anchors.topMargin: 10
        spacing: 15
        z: 2

        EnforcedPlainTextLabel {
            objectName: "conflictsHeading"
            text: qsTr("%1 files in conflict", 'indicate the number of conflicts to resolve', delegateModel.count).arg(delegateModel.count)
            font.bold: true
            font.pixelSize: Style.bigFontPixelSizeResolveConflictsDialog
            Layout.fillWidth: true
            color: palette.windowText
        }

        EnforcedPlainTextLabel {
            text: qsTr("Choose if you want to keep the local version, server version, or both. If you choose both, the local file will have a number added to its name.")
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
            Layout.fillWidth: true
            Layout.topMargin: -15
            color: palette.windowText
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 15

            WynCheckBox {
                id: selectExisting
                objectName: "allLocalVersions"
                // The box's own accent is white: a checked box vanished on the light background.
                accentColor: Style.accentColor
                Layout.fillWidth: true
                text: qsTr('All local versions')
                font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
                checked: realModel.allConflictingSelected
                onToggled: realModel.selectAllConflicting(checked)
            }

            WynCheckBox {
                id: selectConflict
                objectName: "allServerVersions"
                // The box's own accent is white: a checked box vanished on the light background.
                accentColor: Style.accentColor
                Layout.fillWidth: true
                text: qsTr('All server versions')
                font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
                checked: realModel.allExistingsSelected
                onToggled: realModel.selectAllExisting(checked)
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 5
            Layout.rightMargin: 5
            color: Style.wynBorderColor
            height: 1
        }

        SyncConflictsModel {
            id: realModel
            objectName: "conflictsModel"
            conflictActivities: conflictsDialog.allConflicts
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                id: conflictListView
                objectName: "conflictList"
                model: DelegateModel {
                    id: delegateModel
                    model: realModel

                    delegate: ConflictDelegate {
                        width: conflictListView.contentItem.width
                        height: 140
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignRight
            spacing: Style.standardSpacing

            Item {
                Layout.fillWidth: true
            }

            PrimaryPillButton {
                objectName: "resolveConflictsButton"
                text: qsTr("Resolve conflicts")
                font.pixelSize: Style.wynFontPixelSize
                font.weight: Style.wynFontNormalWeight
                onClicked: {
                    realModel.applySolution();
                    Systray.destroyDialog(conflictsDialog);
                }
            }

            SecondaryPillButton {
                objectName: "cancelConflictsButton"
                text: qsTr("Cancel")
                font.pixelSize: Style.wynFontPixelSize
                font.weight: Style.wynFontNormalWeight
                onClicked: Systray.destroyDialog(conflictsDialog)
            }
        }
    }
}
