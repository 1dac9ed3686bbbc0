import QtQuick
import QtQuick.Window

// The main window "host": the panel fills it.
Window {
    id: window
    objectName: "host"
    title: Panel.productName
    width: 832
    height: 570
    color: palette.window

    HostPanel {
        anchors.fill: parent
        desktop: true
    }
}
