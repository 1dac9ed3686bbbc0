import QtQuick

// A rounded group of rows on the card colour, clipped to its corners.
Rectangle {
    id: box
    default property alias content: column.data
    readonly property bool desktop: PanelScale.desktop
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    radius: desktop ? 14 : 10
    color: Ink.card
    border.width: 0.7
    border.color: Qt.alpha(Ink.ink, 0.1)
    clip: true

    Column {
        id: column
        width: box.width
        spacing: 0
    }
}
