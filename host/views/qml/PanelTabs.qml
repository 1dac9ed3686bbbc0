import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The tab content: until the tabs of their own come, the devices tab holds the
// pairing view, the settings tab the language, update and link settings, and
// the connections tab the status line.
StackLayout {
    id: tabs
    required property PanelFrame frame
    readonly property bool desktop: PanelScale.desktop
    currentIndex: ["connections", "devices", "settings"].indexOf(frame.tab)

    ColumnLayout {
        spacing: 12
        Label {
            objectName: "connections-status"
            text: Panel.statusText
            wrapMode: Text.Wrap
            color: Ink.inkSoft
            Layout.fillWidth: true
        }
    }
    ColumnLayout {
        spacing: 12
        PairingCode {
            objectName: "pairing-view"
            visible: Panel.pairingOpen
            desktop: tabs.desktop
            Layout.fillWidth: true
        }
    }
    ColumnLayout {
        spacing: 16
        LanguagePicker { Layout.fillWidth: true }
        UpdateSettings { Layout.fillWidth: true }
        Flow {
            Layout.fillWidth: true
            spacing: 16
            LinkLabel {
                symbol: "⊕"
                title: Language.texts["Tovik 官网"]
                onActivated: Links.open(Links.websiteURL)
            }
            LinkLabel {
                symbol: "↗"
                title: Language.texts["在线隐私政策"]
                onActivated: Links.open(Links.onlinePolicyURL)
            }
            SupportContactLink {}
        }
    }
}
