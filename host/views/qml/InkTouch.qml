import QtQuick

// Put over a whole panel or page: every tap inside draws a ripple of dots at
// the tap point, without taking the tap from the controls underneath. With
// reduce motion there is no ripple.
InkTapArea {
    id: touch
    default property alias content: holder.data
    property point point: Qt.point(0, 0)
    property int pulse: 0
    // The ripple's progress: 1 shows nothing; each tap runs it from 0 to 1 again.
    readonly property real progress: ripple.progress

    Item {
        id: holder
        anchors.fill: parent
    }

    onTapped: (at) => {
        if (Ink.reduceMotion)
            return
        touch.point = at
        touch.pulse += 1
        spread.restart()
    }

    Item {
        z: 2
        visible: !Ink.reduceMotion
        enabled: false
        Accessible.ignored: true
        x: touch.point.x
        y: touch.point.y

        InkRipple {
            id: ripple
            x: -42
            y: -42
            width: 84
            height: 84
            opacity: 1 - progress
            ink: Ink.ink
            paper: Ink.paper
        }
    }

    NumberAnimation {
        id: spread
        target: ripple
        property: "progress"
        from: 0
        to: 1
        duration: 380
        easing.type: Easing.InOutCubic
    }
}
