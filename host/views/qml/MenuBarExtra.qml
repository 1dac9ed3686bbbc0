import QtQuick
import QtQuick.Window

// The panel in the window attached to the menu-bar item.
Window {
    objectName: "menu-bar-extra"
    flags: Qt.Popup | Qt.FramelessWindowHint
    width: 400
    height: 560
    color: palette.window

    HostPanel {
        anchors.fill: parent
        desktop: false
    }
}
