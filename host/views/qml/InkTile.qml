import QtQuick

// The decorative 34 x 34 symbol tile at the start of rows and cards: a card
// face over a hatched shadow, the symbol in the tint (orange when it warns,
// ink when active, soft ink otherwise); it turns towards the pointer.
Item {
    id: tile
    property string symbol
    property bool active: false
    property bool warns: false
    // The desktop gives no contrast setting here; a caller may ask for more.
    property bool increasedContrast: false
    readonly property color tint: warns ? Ink.orange : active ? Ink.ink : Ink.inkSoft
    readonly property real shownTurn: turn.value

    implicitWidth: 34
    implicitHeight: 34
    Accessible.ignored: true

    InkSpring {
        id: turn
        target: hover.hovered && !Ink.reduceMotion ? 14 : 0
        response: 0.24
        dampingFraction: 1
        animated: !Ink.reduceMotion
    }
    HoverHandler { id: hover }

    Item {
        width: 34
        height: 34
        anchors.centerIn: parent
        transform: Matrix4x4 { matrix: Ink.tilt(34, 34, tile.shownTurn, 0.3, 1, 0, 1) }

        InkHatch {
            x: 1.5
            y: 2
            width: 34
            height: 34
            radius: 10
            color: tile.tint
        }
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: Ink.card
            border.width: 0.9
            border.color: Qt.alpha(tile.tint, tile.increasedContrast ? 0.9 : 0.36)
        }
        InkSymbol {
            anchors.centerIn: parent
            width: 16
            height: 16
            name: tile.symbol
            color: tile.tint
        }
    }
}
