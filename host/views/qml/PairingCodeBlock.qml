import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The rotating pairing code, in two groups of three digits, with how to use
// it; the digits can be selected and copied, and are read one by one.
ColumnLayout {
    id: block
    property bool desktop: true
    property string code
    spacing: 5

    Label {
        Layout.fillWidth: true
        text: block.desktop ? Language.texts["用 Tovik 扫码，或选中这台 Mac 输入配对码"]
                            : Language.texts["在 iPhone 上选中这台 Mac，输入配对码"]
        font.pixelSize: block.desktop ? PanelScale.step(15, 15, 16) : 12
        font.weight: Font.Medium
        wrapMode: Text.Wrap
    }
    TextEdit {
        objectName: "pairing-code"
        readOnly: true
        selectByMouse: true
        text: block.code.slice(0, 3) + " " + block.code.slice(3)
        color: Ink.ink
        font.pixelSize: 34
        font.weight: Font.DemiBold
        font.letterSpacing: 3
        font.features: { "tnum": 1 }
        Accessible.role: Accessible.StaticText
        Accessible.name: Language.texts["配对码 "] + block.code.split("").join(" ")
    }
    Label {
        Layout.fillWidth: true
        text: Language.texts["配对码每 30 秒或每次输入后更新。使用配对码还需输入 Mac 登录密码。"]
        font.pixelSize: block.desktop ? PanelScale.step(14, 14, 15) : 11
        color: Ink.inkSoft
        wrapMode: Text.Wrap
    }
}
