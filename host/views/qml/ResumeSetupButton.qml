import QtQuick
import QtQuick.Controls

// "继续设置": back to the onboarding page; not while an invitation is open.
InkActionButton {
    id: button
    required property PanelFrame frame
    objectName: "permission-resume"
    Accessible.name: "permission-resume"
    secondary: true
    enabled: !Panel.pairingOpen
    text: Language.texts["继续设置"] ?? ""
    ToolTip.text: Language.texts[Panel.pairingOpen ? "请先取消配对" : "查看并完成远控权限设置"] ?? ""
    ToolTip.visible: hovered
    onClicked: frame.resumeSetup()
}
