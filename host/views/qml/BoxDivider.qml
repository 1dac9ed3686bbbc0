import QtQuick

// The hairline between the rows of a box, inset on its leading side.
Rectangle {
    property real inset: 12
    x: inset
    width: parent ? parent.width - inset : 0
    height: 1
    color: Qt.alpha(Ink.ink, 0.1)
}
