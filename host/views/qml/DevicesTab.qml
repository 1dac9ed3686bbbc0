pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The devices tab. The desktop shows the open invitation under «配对新设备»,
// then the phones as cards (no invitation) or as the list (with one); the
// popover always shows the list, with its add button and the invitation at
// the top of its box. Each tab keeps its own edit in progress.
ColumnLayout {
    id: tab
    readonly property bool desktop: PanelScale.desktop
    readonly property bool showsList: !desktop || Devices.desktopSection === "list"
    spacing: 6

    DeviceEdits { id: tabEdits }

    // The pairing section.
    Caption {
        visible: tab.desktop && Devices.invitationOpen
        text: Language.texts["配对新设备"] ?? ""
    }
    Loader {
        objectName: "devices-pairing"
        active: tab.desktop && Devices.invitationOpen
        visible: active
        Layout.fillWidth: true
        Layout.bottomMargin: 12
        sourceComponent: Box {
            PairingCode {
                objectName: "pairing-view"
                desktop: true
                width: parent.width
            }
        }
    }

    // The card section.
    ColumnLayout {
        objectName: "devices-cards"
        visible: tab.desktop && Devices.desktopSection === "cards"
        spacing: PanelScale.step(12, 16, 20)
        Layout.fillWidth: true

        Rectangle {
            objectName: "devices-empty-card"
            visible: Devices.count === 0
            Layout.fillWidth: true
            implicitHeight: empty.implicitHeight + 48
            radius: 18
            color: Ink.well
            ColumnLayout {
                id: empty
                anchors.centerIn: parent
                spacing: 10
                InkHandset {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: PanelScale.step(160, 182, 204)
                    Layout.preferredHeight: Layout.preferredWidth * 0.8
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: Language.texts["还没有配对的设备"] ?? ""
                    color: Ink.ink
                    font.pixelSize: PanelScale.step(16, 17, 18)
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: Language.texts["点「添加手机配对」，用 Tovik 扫码或输入配对码。"] ?? ""
                    color: Ink.inkSoft
                    font.pixelSize: PanelScale.step(14, 14, 15)
                }
            }
        }
        GridLayout {
            objectName: "devices-grid"
            visible: Devices.count > 0
            columns: Math.max(1, Math.min(Devices.count, 2))
            columnSpacing: PanelScale.step(12, 16, 20)
            rowSpacing: PanelScale.step(12, 16, 20)
            Layout.fillWidth: true
            Repeater {
                model: tab.desktop && Devices.desktopSection === "cards" ? Devices.cards : []
                DeviceCard {
                    required property var modelData
                    phone: modelData
                    edits: tabEdits
                    Layout.fillWidth: true
                    Layout.minimumWidth: 10
                    Layout.alignment: Qt.AlignHCenter
                }
            }
        }
        RowLayout {
            visible: Devices.count > 0
            Layout.fillWidth: true
            Layout.leftMargin: 2
            spacing: 6
            InkSymbol {
                implicitWidth: 14
                implicitHeight: 14
                name: "checkmark.shield"
                color: Ink.inkSoft
                Layout.alignment: Qt.AlignTop
            }
            Text {
                text: Language.texts["选择「每次询问」后，每次连接都需要你在这台 Mac 上确认。"] ?? ""
                color: Ink.inkSoft
                font.pixelSize: PanelScale.step(14, 14, 15)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    // The list section.
    ColumnLayout {
        objectName: "devices-list"
        visible: tab.showsList
        spacing: 6
        Layout.fillWidth: true

        RowLayout {
            Layout.fillWidth: true
            Caption { text: Language.texts["已配对的手机"] ?? "" }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "devices-add"
                visible: !tab.desktop
                flat: true
                text: Devices.addText
                enabled: Devices.addEnabled
                font.pixelSize: 12
                font.weight: Font.Medium
                onClicked: Devices.toggleInvitation()
            }
        }
        Box {
            Layout.fillWidth: true
            Loader {
                objectName: "devices-list-pairing"
                active: !tab.desktop && Devices.invitationOpen
                visible: active
                width: parent.width
                sourceComponent: PairingCode {
                    objectName: "pairing-view"
                    desktop: false
                }
            }
            BoxDivider {
                visible: !tab.desktop && Devices.invitationOpen && Devices.count > 0
                inset: 0
            }
            Item {
                objectName: "devices-empty-list"
                visible: Devices.count === 0 && !Devices.invitationOpen
                width: parent.width
                implicitHeight: emptyList.implicitHeight + 36
                ColumnLayout {
                    id: emptyList
                    anchors.centerIn: parent
                    width: parent.width - 24
                    spacing: 6
                    InkSymbol {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 22
                        implicitHeight: 22
                        name: "iphone.gen3.radiowaves.left.and.right"
                        color: Ink.inkSoft
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: Language.texts["还没有配对的手机"] ?? ""
                        color: Ink.ink
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: Language.texts["点右上角「添加手机配对」，在 iPhone 上的 Tovik 里输入显示的六位数字，或扫二维码。"] ?? ""
                        color: Ink.inkSoft
                        font.pixelSize: 11
                        wrapMode: Text.Wrap
                    }
                }
            }
            Repeater {
                model: tab.showsList ? Devices.list : []
                Column {
                    id: entry
                    required property var modelData
                    required property int index
                    width: parent ? parent.width : 0
                    BoxDivider {
                        visible: entry.index > 0
                        inset: tab.desktop ? 60 : 46
                    }
                    DeviceRow {
                        width: entry.width
                        phone: entry.modelData
                        edits: tabEdits
                    }
                }
            }
        }
        Text {
            visible: Devices.count > 0
            Layout.fillWidth: true
            Layout.topMargin: 4
            text: Language.texts["「每次询问」的手机连接时，要在这里点允许；其他两种会直接进入。"] ?? ""
            color: Ink.inkSoft
            font.pixelSize: tab.desktop ? PanelScale.step(14, 14, 15) : 11
            wrapMode: Text.Wrap
        }
    }
}
