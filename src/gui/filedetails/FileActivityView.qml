import QtQuick
import Style
import com.brennik.doduvozired.desktopclient
import "../activities"

// The activities of one file, in the tray's activity list.
ActivityList {
    id: root

    property string localPath: ""
    property var accountState: ({})

    isFileActivityList: true
    model: FileActivityListModel {
        localPath: root.localPath
        accountState: root.accountState
    }
}
