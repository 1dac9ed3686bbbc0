import QtQuick
import QtQuick.Layouts

// One permission's state in the hero card: symbol, title and status in the status colour.
RowLayout {
    id: chip
    // "accessibility" or "screen"; "granted", "missing" or "needsRelaunch".
    property string permission
    property string status
    readonly property var titles: ({"accessibility": "辅助功能", "screen": "屏幕录制", "network": "本地网络",
        "audio": "系统录音", "notices": "通知"})
    readonly property var looks: ({"granted": ["checkmark.circle.fill", "已允许"],
        "missing": ["circle.dashed", "待开启"], "needsRelaunch": ["arrow.clockwise.circle", "待重新打开"]})
    readonly property var look: looks[status] ?? looks["missing"]
    // The chips' own colours, dark / light.
    readonly property color tint: status === "granted" ? (Ink.dark ? "#6BD5A3" : "#237451") : (Ink.dark ? "#FFB674" : "#984600")
    spacing: 7
    Accessible.role: Accessible.StaticText
    Accessible.name: (Language.texts[titles[permission]] ?? "") + " " + (Language.texts[look[1]] ?? "")

    InkSymbol {
        name: chip.look[0]
        color: chip.tint
        Accessible.ignored: true
        Layout.preferredWidth: 15
        Layout.preferredHeight: 15
    }
    Text {
        text: Language.texts[chip.titles[chip.permission]] ?? ""
        color: Ink.ink
        font.pixelSize: PanelScale.step(14, 14, 15)
        font.weight: Font.Medium
        maximumLineCount: 2
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: font.pixelSize * 0.86
    }
    Text {
        objectName: "chip-status-" + chip.permission
        text: Language.texts[chip.look[1]] ?? ""
        color: chip.tint
        font.pixelSize: 13
        maximumLineCount: 2
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 13 * 0.85
    }
}
