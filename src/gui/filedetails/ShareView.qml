import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brennik.doduvozired.desktopclient

// PLACEHOLDER until the sharing view lands: takes the properties the file-details page hands
// the sharing view and shows nothing.
ColumnLayout {
    property string localPath: ""
    property var accountState: ({})
    property FileDetails fileDetails: null
    property int horizontalPadding: 0
    property int iconSize: 32
    property bool backgroundsVisible: true
    property color accentColor: Style.vyBlue
    property StackView rootStackView: null
}
