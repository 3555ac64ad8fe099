import QtQuick
import QtQuick.Controls
import Style
import "../tray"

EnforcedPlainTextLabel {
    required property string section

    topPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    bottomPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    leftPadding: Style.unifiedSearchResultSectionItemLeftPadding
    text: section
    font.pixelSize: Style.unifiedSearchResultTitleFontSize
    color: palette.windowText

    Accessible.role: Accessible.Separator
    Accessible.name: qsTr("Search results section %1").arg(section)
}
