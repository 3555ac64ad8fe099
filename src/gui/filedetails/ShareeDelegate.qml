import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brennik.doduvozired.desktopclient
import "../tray"

// One suggestion of the sharee search: the sharee's icon, when it has one, and its name.
ItemDelegate {
    id: root

    // What choosing the row needs, for the search field's keys.
    readonly property var sharee: model.sharee
    readonly property int shareeType: model.type

    text: model.display

    // At rest the row takes the pop-up's background: a white one would hide the light text of
    // the dark look.
    background: Rectangle {
        color: root.pressed && root.hovered ? Style.wynButtonPressed
             : root.hovered ? Style.wynHover : Style.wynBackgroundColor
    }

    contentItem: RowLayout {
        spacing: Style.standardSpacing

        Image {
            objectName: "shareeIcon"
            Layout.preferredWidth: shareeLabel.height
            Layout.preferredHeight: shareeLabel.height
            visible: model.icon !== undefined && model.icon !== ""
            source: visible ? model.icon : ""
            sourceSize.width: width
            sourceSize.height: height
            smooth: true
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            id: shareeLabel
            objectName: "shareeLabel"
            Layout.fillWidth: true
            text: model.display
            color: Style.wynTrayFontColor
            font.pixelSize: Style.wynFontPixelSize
            font.weight: Style.wynFontNormalWeight
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
}
