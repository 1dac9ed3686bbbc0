pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The menu-bar popover's panel: header, session card, the tab picker, the
// content (scrolling once taller than 460), and the footer.
ColumnLayout {
    id: popover
    required property PanelFrame frame
    readonly property real maxContent: 460
    spacing: 0

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        Layout.topMargin: 14
        Layout.bottomMargin: 12
        TovikLogo { size: 34 }
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Text {
                text: popover.frame.computerName
                color: Ink.ink
                font.pixelSize: 13
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                objectName: "popover-status"
                text: popover.frame.secondLine
                color: Ink.inkSoft
                font.pixelSize: 11
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                Layout.fillWidth: true
                ToolTip.text: Panel.statusText
                ToolTip.visible: tip.hovered
                HoverHandler { id: tip }
            }
        }
        Item { Layout.minimumWidth: 8 }
        StatusPill { state: popover.frame.pillState }
    }

    SessionCard {
        objectName: "session-card"
        visible: popover.frame.engaged
        Layout.fillWidth: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        Layout.bottomMargin: 12
    }

    TabBar {
        id: picker
        objectName: "popover-tabs"
        Layout.fillWidth: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        Layout.bottomMargin: 10
        currentIndex: ["connections", "devices", "settings"].indexOf(popover.frame.tab)
        Repeater {
            model: [["connections", "连接"], ["devices", "设备"], ["settings", "设置"]]
            delegate: TabButton {
                id: segment
                required property var modelData
                objectName: "segment-" + segment.modelData[0]
                text: Language.texts[segment.modelData[1]] ?? ""
                onClicked: popover.frame.chooseTab(segment.modelData[0])
            }
        }
    }

    ScrollView {
        id: scroller
        objectName: "popover-content"
        readonly property bool scrolls: stack.implicitHeight > popover.maxContent
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(stack.implicitHeight, popover.maxContent)
        contentWidth: availableWidth
        contentHeight: stack.implicitHeight
        ScrollBar.vertical.policy: scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

        ColumnLayout {
            id: stack
            x: 14
            width: scroller.availableWidth - 28
            spacing: 12
            PanelBanners {
                frame: popover.frame
                Layout.fillWidth: true
            }
            PanelTabs {
                frame: popover.frame
                Layout.fillWidth: true
            }
            Item { Layout.preferredHeight: 14 }
        }
    }

    Rectangle {
        color: Ink.ink
        opacity: 0.15
        Layout.fillWidth: true
        Layout.preferredHeight: 1
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        Layout.topMargin: 9
        Layout.bottomMargin: 9
        LinkLabel {
            objectName: "open-main-window"
            symbol: "▭"
            title: Language.texts["打开主窗口"] ?? ""
            font.pixelSize: 12
            onActivated: popover.frame.openMainWindow()
        }
        Item { Layout.fillWidth: true }
        ToolButton {
            objectName: "quit"
            text: Language.texts["退出 Tovik"] ?? ""
            font.pixelSize: 12
            onClicked: popover.frame.quit()
        }
    }
}
