import QtQuick
import QtQuick.Window

// The main window "host": the panel fills it, 832 x 570, from 736 x 490 up to 1120 x 920.
Window {
    id: window
    objectName: "host"
    title: Panel.productName
    width: 832
    height: 570
    minimumWidth: 736
    minimumHeight: 490
    maximumWidth: 1120
    maximumHeight: 920
    color: Ink.paper

    HostPanel {
        anchors.fill: parent
        desktop: true
    }
}
