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
        // Screen points: the window follows the pointer, wherever it moved meanwhile.
        property point grabbed: Qt.point(0, 0)
        property point start: Qt.point(0, 0)
        onPressed: (mouse) => {
            mover.grabbed = mover.mapToGlobal(mouse.x, mouse.y)
            mover.start = Qt.point(guide.x, guide.y)
        }
        onPositionChanged: (mouse) => {
            const at = mover.mapToGlobal(mouse.x, mouse.y)
            guide.x = mover.start.x + at.x - mover.grabbed.x
            guide.y = mover.start.y + at.y - mover.grabbed.y
        }
    }
    DragHint {
        id: hint
        anchors.fill: parent
        permission: guide.permission
        onSkip: Setup.skipGuide()
    }
}
