import QtQuick

// A phone's small tile, in the tint.
Rectangle {
    id: badge
    property color tint: Ink.ink
    readonly property bool desktop: PanelScale.desktop
    implicitWidth: desktop ? 34 : 26
    implicitHeight: implicitWidth
    radius: desktop ? 10 : 6
    color: Qt.alpha(tint, 0.12)
    Accessible.ignored: true
    InkSymbol {
        anchors.centerIn: parent
        width: 14
        height: 14
        name: "iphone.gen3"
        color: badge.tint
    }
}
