import QtQuick
import QtQuick.Controls

// The phone (or tablet) as a cloud of dots, which turns over when clicked:
// hovering turns it by 10 degrees, a click by 180 and back again the way it
// came. With reduce motion it neither turns on hover nor animates the flip.
InkIconButton {
    id: handset
    property bool tablet: false
    // Drawn mirrored left to right ("mirrored" is the control's own, for right-to-left).
    property bool mirror: false
    property bool back: false
    readonly property real turn: artwork.turn

    onClicked: back = !back
    Accessible.name: Language.texts[back ? "查看正面" : "查看背面"]
    ToolTip.text: Language.texts["点按翻转设备"]
    ToolTip.visible: hovered
    ToolTip.delay: 600

    InkSpring {
        id: flip
        target: handset.back ? 180 : 0
        response: 0.55
        dampingFraction: 0.92
        animated: !Ink.reduceMotion
    }
    property real hoverTurn: handset.hovered && !Ink.reduceMotion ? 10 : 0
    Behavior on hoverTurn {
        enabled: !Ink.reduceMotion
        NumberAnimation { duration: 240; easing.type: Easing.OutQuad }
    }

    HandsetArtwork {
        id: artwork
        width: handset.width
        height: handset.height
        tablet: handset.tablet
        mirrored: handset.mirror
        turn: flip.value + handset.hoverTurn
        color: Ink.ink
    }
}
