import QtQuick
import QtQuick.Window

// The panel in the window attached to the menu-bar item: 368 wide, as tall as its content.
Window {
    objectName: "menu-bar-extra"
    flags: Qt.Popup | Qt.FramelessWindowHint
    width: 368
    height: extra.implicitHeight
    color: Ink.paper

    HostPanel {
        id: extra
        anchors.fill: parent
        desktop: false
    }
}
