import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The tab content: the connections, devices and settings tabs.
StackLayout {
    id: tabs
    required property PanelFrame frame
    readonly property bool desktop: PanelScale.desktop
    currentIndex: ["connections", "devices", "settings"].indexOf(frame.tab)
    // As tall as the tab shown, not as the tallest: the popover scrolls only a tall tab.
    readonly property Item shownTab: currentIndex >= 0 && currentIndex < children.length ? children[currentIndex] : null
    Layout.preferredHeight: shownTab ? shownTab.implicitHeight : 0

    ConnectionsTab { frame: tabs.frame }
    DevicesTab {}
    SettingsTab { frame: tabs.frame }
}
