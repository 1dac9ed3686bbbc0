import QtQuick
import QtQuick.Templates as T

// An item of a navigation list (a tab, a section): solid ink while
// selected, else a faint ink while pressed or hovered. No padding or font of
// its own: the label's size is the button's.
T.AbstractButton {
    id: control
    property bool selected: false
    hoverEnabled: true
    padding: 0
    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight

    contentItem: InkDepth {
        pressed: control.pressed
        depth: 1
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        Rectangle {
            anchors.fill: parent
            radius: 10
            color: Ink.ink
            // Selection wins over pressing, pressing over hovering.
            opacity: control.selected ? 1 : control.pressed ? 0.12 : control.hovered ? 0.06 : 0
        }
        Text {
            id: label
            anchors.fill: parent
            text: control.text
            font: control.font
            color: control.selected ? Ink.paper : Ink.ink
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
