import QtQuick
import QtQuick.Templates as T

// A button whose label is an icon or an illustration (its children): dims to
// 0.65 while pressed, and lifts and sinks with depth 1.5. An illustration has
// no shape of its own to cast a shadow with, so it casts none.
T.AbstractButton {
    id: control
    default property alias label: depth.content
    hoverEnabled: true
    padding: 0
    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight

    contentItem: InkDepth {
        id: depth
        pressed: control.pressed
        depth: 1.5
        shadowRadius: -1
        opacity: control.pressed ? 0.65 : 1
    }
}
