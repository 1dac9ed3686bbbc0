import QtQuick

// The guide's window beside System Settings: frameless, above every other
// window, never taking focus, moved by dragging its background. Its place
// is the guide's to set.
Window {
    id: guide
    property string permission
    objectName: "permission-guide"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: "transparent"
    width: hint.implicitWidth
    height: hint.implicitHeight

    // Behind the card's controls: a press on the background moves the window.
    MouseArea {
        id: mover
        objectName: "guide-background"
        anchors.fill: parent
        property point grabbed: Qt.point(0, 0)
        onPressed: (mouse) => {
            mover.grabbed = Qt.point(mouse.x, mouse.y)
        }
        onPositionChanged: (mouse) => {
            guide.x += mouse.x - mover.grabbed.x
            guide.y += mouse.y - mover.grabbed.y
        }
    }
    DragHint {
        id: hint
        anchors.fill: parent
        permission: guide.permission
        onSkip: Setup.skipGuide()
    }
}
