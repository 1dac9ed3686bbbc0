import QtQuick

// The hover lift and press-in of every ink button, around any content: the
// lift L rises by `depth` points while hovered and sinks by 1.2 x `depth`
// while pressed; the content tilts by 2 x L degrees in perspective, shrinks
// to 97.2 % while sinking, and casts a soft shadow while lifted. Springs
// carry each change; with reduce motion, and when disabled, nothing moves.
Item {
    id: root
    property bool pressed: false
    property real depth: 1
    // The content's corner radius, for its shadow (negative: no shadow).
    property real shadowRadius: 10
    default property alias content: body.data
    readonly property bool hovered: hover.hovered
    readonly property real lift: Ink.lift(pressed, hovered, depth, enabled, Ink.reduceMotion)
    // What is drawn now, while the springs carry it to the lift.
    readonly property real shownLift: liftSpring.value
    readonly property real shownScale: squeezeSpring.value
    readonly property real shownAngle: 2 * shownLift

    InkSpring {
        id: liftSpring
        target: root.lift
        response: 0.28
        dampingFraction: 0.76
        animated: !Ink.reduceMotion
    }
    InkSpring {
        id: squeezeSpring
        target: root.lift < 0 ? 0.972 : 1
        response: 0.28
        dampingFraction: 0.76
        animated: !Ink.reduceMotion
    }
    HoverHandler { id: hover }

    Item {
        id: lifted
        width: root.width
        height: root.height
        transform: [
            Scale {
                origin.x: root.width / 2
                origin.y: root.height / 2
                xScale: root.shownScale
                yScale: root.shownScale
            },
            Matrix4x4 { matrix: Ink.tilt(root.width, root.height, root.shownAngle, 1, -0.35, 0, 0.42) },
            Translate { y: -root.shownLift }
        ]

        // Blur 4 at (0, 3): two soft layers of the content's shape.
        Rectangle {
            visible: root.shadowRadius >= 0
            y: 3
            width: root.width
            height: root.height
            radius: root.shadowRadius
            color: "black"
            opacity: root.shownLift > 0 ? 0.06 : 0
        }
        Rectangle {
            visible: root.shadowRadius >= 0
            x: -2
            y: 1
            width: root.width + 4
            height: root.height + 4
            radius: root.shadowRadius + 2
            color: "black"
            opacity: root.shownLift > 0 ? 0.06 : 0
        }
        Item {
            id: body
            anchors.fill: parent
        }
    }
}
