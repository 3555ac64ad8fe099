import QtQuick

// A picture with a smaller one centred on it (a folder with the group overlay).
Image {
    property alias icon: foregroundImage

    cache: true
    mipmap: true
    fillMode: Image.PreserveAspectFit

    Image {
        id: foregroundImage
        anchors.centerIn: parent
        visible: source.toString() !== ""
        cache: true
        mipmap: true
        fillMode: Image.PreserveAspectFit
    }
}
