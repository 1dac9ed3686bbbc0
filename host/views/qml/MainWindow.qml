import QtQuick
import QtQuick.Controls
import QtQuick.Window

// The main window "host": the panel fills it.
Window {
    id: window
    objectName: "host"
    title: Host.productName
    width: 832
    height: 570
    color: palette.window

    HostPanel {
        anchors.fill: parent
        desktop: true
    }
}
