import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The row shown while the overlay node logs in or connects: the waiting
// login page (or a spinner while none waits) and cancel.
RowLayout {
    id: progress
    property string loginURL
    property bool registered: false
    signal cancel()
    spacing: 10

    InkActionButton {
        objectName: "mesh-open-login"
        visible: progress.loginURL.length > 0
        symbol: "arrow.up.right.square"
        text: Language.texts["打开授权页"] ?? ""
        ToolTip.text: Language.texts["在浏览器中打开 Tailscale 授权页"] ?? ""
        ToolTip.visible: hovered
        onClicked: Qt.openUrlExternally(progress.loginURL)
    }
    BusyIndicator {
        objectName: "mesh-spinner"
        visible: progress.loginURL.length === 0
        running: visible
        implicitWidth: 20
        implicitHeight: 20
    }
    InkActionButton {
        objectName: "mesh-cancel"
        secondary: true
        text: Language.texts[progress.registered ? "取消连接" : "取消登录"] ?? ""
        onClicked: progress.cancel()
    }
}
