import QtQuick
import QtQuick.Layouts

// The connections tab: the ways a phone reaches this Mac, in the order the
// phone tries them, and that order told below. Each tab keeps which row is
// expanded.
ColumnLayout {
    id: tab
    readonly property bool desktop: PanelScale.desktop
    spacing: 10

    ConnectionRows { id: tabRows }

    Text {
        objectName: "connections-status"
        text: Panel.statusText
        wrapMode: Text.Wrap
        color: Ink.inkSoft
        font.pixelSize: tab.desktop ? PanelScale.step(14, 14, 15) : 11
        Layout.fillWidth: true
    }
    Box {
        Layout.fillWidth: true
        CloudConnectionRow {
            width: parent.width
            rows: tabRows
        }
    }
    Text {
        text: Language.texts["手机优先使用局域网，异地连接时依次尝试已启用的 iCloud 和 Tailscale。"] ?? ""
        color: Ink.inkSoft
        font.pixelSize: tab.desktop ? PanelScale.step(14, 14, 15) : 11
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
