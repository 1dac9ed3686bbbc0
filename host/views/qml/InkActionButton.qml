import QtQuick
import QtQuick.Templates as T

// A text button: a filled ink capsule, or an outlined one when `secondary`.
// In the desktop window it is 38 high with 16 of padding and a font of 14,
// 14 or 15 by the panel's width; elsewhere 30, 12 and 12. It dims to 0.7
// while pressed (even with reduce motion) and to 0.4 when disabled.
T.AbstractButton {
    id: control
    property bool secondary: false
    // A symbol of the kit's icon table before the text; none when empty.
    property string symbol
    readonly property bool desktop: PanelScale.desktop
    readonly property real sidePadding: desktop ? 16 : 12
    hoverEnabled: true
    padding: 0
    font.pixelSize: desktop ? [14, 14, 15][PanelScale.tier] : 12
    font.weight: Font.Medium
    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight
    opacity: !enabled ? 0.4 : pressed ? 0.7 : 1

    contentItem: InkDepth {
        id: depth
        pressed: control.pressed
        depth: 1
        shadowRadius: height / 2
        implicitWidth: face.implicitWidth + 2 * control.sidePadding
        implicitHeight: control.desktop ? 38 : 30

        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: control.secondary ? Qt.alpha(Ink.ink, 0.07) : Ink.ink
            border.width: control.secondary ? 1 : 0
            border.color: Qt.alpha(Ink.ink, 0.32)
        }
        Row {
            id: face
            anchors.centerIn: parent
            spacing: 6
            InkSymbol {
                visible: control.symbol.length > 0
                name: control.symbol
                color: label.color
                width: visible ? 14 : 0
                height: 14
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: label
                text: control.text
                font: control.font
                color: control.secondary ? Ink.ink : Ink.paper
            }
        }
    }
}
