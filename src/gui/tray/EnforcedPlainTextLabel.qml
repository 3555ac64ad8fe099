import QtQuick
import QtQuick.Controls

// Every text from the server or the user goes through this label, so that markup in it is shown
// as typed and never interpreted.
Label {
    function resetToPlainText() {
        if (textFormat !== Text.PlainText) {
            console.warn("WARNING: this label was set to a non-plain text format. Resetting to plain text.");
            textFormat = Text.PlainText;
        }
    }

    textFormat: Text.PlainText
    onTextFormatChanged: resetToPlainText()
    Component.onCompleted: resetToPlainText()
}
