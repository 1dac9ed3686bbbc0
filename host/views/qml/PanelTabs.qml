import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The tab content: the devices and the settings tab; until its own comes,
// the connections tab holds the status line.
StackLayout {
    id: tabs
    required property PanelFrame frame
    readonly property bool desktop: PanelScale.desktop
    currentIndex: ["connections", "devices", "settings"].indexOf(frame.tab)
    // As tall as the tab shown, not as the tallest: the popover scrolls only a tall tab.
    readonly property Item shownTab: currentIndex >= 0 && currentIndex < children.length ? children[currentIndex] : null
    Layout.preferredHeight: shownTab ? shownTab.implicitHeight : 0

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
    DevicesTab {}
    SettingsTab { frame: tabs.frame }
}
