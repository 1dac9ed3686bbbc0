pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The main window's panel: the sidebar with the mark and the three tabs, and
// the content column of header, session card and the tab's scrolling body.
// Its width sets the panel scale for everything inside.
Item {
    id: layout
    required property PanelFrame frame
    readonly property real margin: PanelScale.step(24, 28, 32)
    readonly property var tabs: [["connections", "display", "连接概览"], ["devices", "iphone.gen3", "我的设备"],
        ["settings", "gearshape", "设置"]]

    PanelScale.width: width
    implicitWidth: 832
    implicitHeight: 570

    InkTouch { anchors.fill: parent }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "sidebar"
            color: Ink.canvas
            Layout.fillHeight: true
            Layout.preferredWidth: PanelScale.step(172, 180, 188)

            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.topMargin: 38
                anchors.bottomMargin: 17
                spacing: 5

                RowLayout {
                    spacing: 10
                    Layout.leftMargin: 10
                    Layout.rightMargin: 10
                    Layout.bottomMargin: 25
                    TovikLogo { size: 34 }
                    Text {
                        text: "Tovik"
                        color: Ink.ink
                        font.pixelSize: PanelScale.step(19, 20, 21)
                        font.weight: Font.DemiBold
                    }
                }
                Repeater {
                    model: layout.tabs
                    delegate: NavigationItemButton {
                        id: tabButton
                        required property var modelData
                        readonly property bool current: layout.frame.tab === tabButton.modelData[0]
                        objectName: "tab-" + tabButton.modelData[0]
                        selected: current
                        Layout.fillWidth: true
                        Layout.preferredHeight: 42
                        Accessible.role: Accessible.PageTab
                        Accessible.name: Language.texts[tabButton.modelData[2]] ?? ""
                        Accessible.selected: current
                        onClicked: layout.frame.chooseTab(tabButton.modelData[0])
                        contentItem: RowLayout {
                            spacing: 10
                            InkSymbol {
                                name: tabButton.modelData[1]
                                color: tabButton.current ? Ink.paper : Ink.ink
                                Layout.leftMargin: 13
                                Layout.preferredWidth: 16
                                Layout.preferredHeight: 16
                            }
                            Text {
                                text: Language.texts[tabButton.modelData[2]] ?? ""
                                color: tabButton.current ? Ink.paper : Ink.ink
                                font.pixelSize: PanelScale.step(15, 15, 16)
                                font.weight: tabButton.current ? Font.DemiBold : Font.Normal
                                Layout.fillWidth: true
                            }
                        }
                        background: Rectangle {
                            radius: 10
                            color: Ink.ink
                            opacity: tabButton.current ? 1 : tabButton.pressed ? 0.12 : tabButton.hovered ? 0.06 : 0
                        }
                    }
                }
                Item { Layout.fillHeight: true }
            }
        }
        Rectangle {
            color: Ink.ink
            opacity: 0.55 * 0.15
            Layout.fillHeight: true
            Layout.preferredWidth: 1
        }

        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            RowLayout {
                objectName: "header"
                Layout.fillWidth: true
                Layout.preferredHeight: layout.frame.tab === "devices" ? 58 : 40
                Layout.topMargin: 36
                Layout.bottomMargin: 20
                Layout.leftMargin: layout.margin
                Layout.rightMargin: layout.margin
                spacing: 10
                ColumnLayout {
                    spacing: 4
                    Text {
                        objectName: "header-title"
                        text: Language.texts[layout.tabs[Math.max(0, layout.tabs.findIndex(t => t[0] === layout.frame.tab))][2]] ?? ""
                        color: Ink.ink
                        font.pixelSize: PanelScale.step(25, 26, 27)
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.Heading
                    }
                    Text {
                        objectName: "header-subtitle"
                        visible: text.length > 0
                        text: layout.frame.headerSubtitle
                        color: Ink.inkSoft
                        font.pixelSize: PanelScale.step(14, 14, 15)
                    }
                }
                Item { Layout.fillWidth: true }
                ResumeSetupButton {
                    visible: layout.frame.showsResume
                    frame: layout.frame
                }
                StatusPill {
                    objectName: "header-pill"
                    visible: layout.frame.showsPill
                    state: layout.frame.pillState
                }
                PairingButton {
                    visible: layout.frame.showsPairing
                    frame: layout.frame
                }
                ToolButton {
                    objectName: "application-menu"
                    text: "⋯"
                    font.pixelSize: 20
                    Accessible.name: "application-menu"
                    onClicked: Panel.showApplicationMenu()
                }
            }

            SessionCard {
                objectName: "session-card"
                visible: layout.frame.engaged
                Layout.fillWidth: true
                Layout.leftMargin: layout.margin
                Layout.rightMargin: layout.margin
                Layout.bottomMargin: 14
            }

            ScrollView {
                id: body
                objectName: "body"
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                ScrollBar.vertical.policy: ScrollBar.AsNeeded

                ColumnLayout {
                    width: body.availableWidth - 2 * layout.margin
                    x: layout.margin
                    spacing: PanelScale.step(12, 16, 20)

                    HeroCard {
                        visible: layout.frame.tab === "connections" && !layout.frame.engaged
                        frame: layout.frame
                        Layout.fillWidth: true
                    }
                    PanelBanners {
                        frame: layout.frame
                        Layout.fillWidth: true
                    }
                    Caption {
                        visible: layout.frame.tab === "connections"
                        text: Language.texts["连接方式"] ?? ""
                    }
                    PanelTabs {
                        frame: layout.frame
                        Layout.fillWidth: true
                    }
                    Item { Layout.preferredHeight: 26 }
                }
            }
        }
    }
}
