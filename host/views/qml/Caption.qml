import QtQuick

// The title above a group of rows.
Text {
    readonly property bool desktop: PanelScale.desktop
    leftPadding: 2
    color: desktop ? Ink.ink : Qt.alpha(Ink.ink, 0.66)
    font.pixelSize: desktop ? PanelScale.step(15, 15, 16) : 11
    font.weight: Font.DemiBold
    Accessible.role: Accessible.Heading
}
