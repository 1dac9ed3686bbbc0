import QtQuick

// A drawing of this Mac, chosen from its computer name, that turns a little
// towards the pointer (not with reduce motion).
Item {
    id: portrait
    readonly property bool facing: hover.hovered
    readonly property real shownTurn: face.value
    implicitWidth: 396
    implicitHeight: 295
    Accessible.ignored: true

    InkSpring {
        id: face
        target: portrait.facing && !Ink.reduceMotion ? -12 : 0
        response: 0.4
        dampingFraction: 1
        animated: !Ink.reduceMotion
    }
    HoverHandler { id: hover }

    PortraitArtwork {
        anchors.fill: parent
        color: Ink.ink
        transform: Matrix4x4 { matrix: Ink.tilt(portrait.width, portrait.height, portrait.shownTurn, 0.3, 1, 0, 1) }
    }
}
