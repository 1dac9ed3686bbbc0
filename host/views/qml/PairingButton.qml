import QtQuick

// Opens an invitation (and shows the devices tab), or cancels the open one;
// not while a phone asks or a session runs.
InkActionButton {
    required property PanelFrame frame
    objectName: "pairing-button"
    text: Panel.pairingOpen ? "✕  " + (Language.texts["取消配对"] ?? "") : "+  " + (Language.texts["添加手机配对"] ?? "")
    enabled: !Panel.engaged
    onClicked: frame.togglePairing()
}
