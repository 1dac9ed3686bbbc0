import QtQuick

// A row's symbol tile: the kit's tile on the desktop, a small flat one in the
// popover. It warns in orange (over active), else ink when active.
Item {
    id: tile
    property string symbol
    property bool active: false
    property bool warns: false
    readonly property bool desktop: PanelScale.desktop
    readonly property color tint: warns ? Ink.orange : active ? Ink.ink : Ink.inkSoft
    implicitWidth: desktop ? 34 : 26
    implicitHeight: desktop ? 34 : 26
    Accessible.ignored: true

    InkTile {
        visible: tile.desktop
        anchors.centerIn: parent
        symbol: tile.symbol
        active: tile.active
        warns: tile.warns
    }
    Rectangle {
        objectName: "icon-tile-face"
        visible: !tile.desktop
        anchors.fill: parent
        radius: 6
        color: Qt.alpha(tile.tint, 0.12)
        InkSymbol {
            anchors.centerIn: parent
            width: 13
            height: 13
            name: tile.symbol
            color: tile.tint
        }
    }
}
