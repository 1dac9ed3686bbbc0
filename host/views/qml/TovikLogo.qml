import QtQuick

// The product's square mark: a dark mark on a light rounded square in the
// light scheme, a light one on dark in the dark scheme (fixed colours, not
// the palette), with a hairline border.
Item {
    id: logo
    property real size: 36
    readonly property color markColor: Ink.dark ? "#faf9f5" : "#181816"
    readonly property color groundColor: Ink.dark ? "#181816" : "#faf9f5"
    width: size
    height: size
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: 0.23 * logo.size
        color: logo.groundColor
    }
    TovikMark {
        anchors.fill: parent
        color: logo.markColor
    }
    Rectangle {
        anchors.fill: parent
        radius: 0.23 * logo.size
        color: "transparent"
        border.width: 0.5
        border.color: Qt.alpha(Ink.ink, 0.09)
    }
}
