import QtQuick
import QtQuick.Controls
import Style
import com.brennik.doduvozired.desktopclient

// A typed date in the locale's short form over a DateFieldBackend: the frame turns to the
// error colour and the submit button off while the text is no date within the bounds.
VYInputTextField {
    id: root

    property alias date: backend.date
    property alias dateInMs: backend.dateMsecs
    property alias minimumDate: backend.minimumDate
    property alias minimumDateMs: backend.minimumDateMsecs
    property alias maximumDate: backend.maximumDate
    property alias maximumDateMs: backend.maximumDateMsecs

    signal userAcceptedDate

    // Drops what the user typed for the backend's date.
    function resetText() {
        text = backend.dateString;
    }

    inputMethodHints: Qt.ImhDate
    validInput: backend.validDate

    // Not a binding: while the user types, the backend's text must not overwrite theirs.
    Component.onCompleted: text = backend.dateString
    onTextChanged: backend.dateString = text
    onAccepted: {
        backend.dateString = text;
        root.userAcceptedDate();
    }

    DateFieldBackend {
        id: backend

        onDateStringChanged: {
            if (!root.activeFocus) {
                root.text = dateString;
            }
        }
    }
}
