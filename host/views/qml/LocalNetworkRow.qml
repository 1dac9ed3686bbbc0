pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The local-network row: whether the listener for phones on this network is
// up and at which addresses; its accessory retries a failed listener, opens
// the local-network privacy pane or copies an address or the host name.
PanelRow {
    id: lan
    required property ConnectionRows rows
    objectName: "lan-row"
    symbol: "wifi"
    active: rows.lanActive
    warns: rows.lanWarns
    title: Language.texts["局域网"] ?? ""
    subtitle: rows.lanSubtitle
    monospaced: rows.lanActive
    accessory: Loader {
        sourceComponent: lan.rows.lanAccessory === "retry" ? retryButton
                         : lan.rows.lanAccessory === "settings" ? settingsButton
                         : lan.rows.lanAccessory === "copy" ? capsule : null
    }

    Component {
        id: retryButton
        InkActionButton {
            objectName: "lan-retry"
            secondary: true
            text: Language.texts["重试"] ?? ""
            onClicked: lan.rows.retry()
        }
    }
    Component {
        id: settingsButton
        InkActionButton {
            objectName: "lan-settings"
            secondary: true
            text: Language.texts["前往设置"] ?? ""
            onClicked: lan.rows.openLocalNetworkSettings()
        }
    }
    Component {
        id: capsule
        Rectangle {
            objectName: "lan-copy-capsule"
            radius: height / 2
            color: Qt.alpha(Ink.ink, 0.08)
            implicitWidth: parts.implicitWidth
            implicitHeight: parts.implicitHeight

            Row {
                id: parts
                spacing: 0
                AbstractButton {
                    objectName: "lan-copy"
                    width: lan.desktop ? 68 : 56
                    height: lan.desktop ? 30 : 24
                    hoverEnabled: true
                    ToolTip.text: lan.rows.copyHelp
                    ToolTip.visible: hovered
                    Accessible.name: lan.rows.copyLabel
                    Accessible.description: lan.rows.copyHelp
                    onClicked: lan.rows.copy(lan.rows.lanAddresses[0])
                    contentItem: Text {
                        objectName: "lan-copy-label"
                        text: lan.rows.copyLabel
                        color: Ink.ink
                        font.pixelSize: lan.desktop ? 13 : 11
                        font.weight: Font.Medium
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                Rectangle {
                    visible: lan.rows.lanMenu
                    width: 1
                    height: lan.desktop ? 14 : 12
                    anchors.verticalCenter: parent.verticalCenter
                    color: Qt.alpha(Ink.ink, 0.16)
                }
                AbstractButton {
                    id: more
                    objectName: "lan-copy-more"
                    visible: lan.rows.lanMenu
                    width: lan.desktop ? 30 : 25
                    height: lan.desktop ? 30 : 24
                    hoverEnabled: true
                    ToolTip.text: Language.texts["复制其他地址"] ?? ""
                    ToolTip.visible: hovered
                    Accessible.name: Language.texts["复制其他地址"] ?? ""
                    onClicked: menu.popup(more, more.width - menu.implicitWidth, more.height + 4)
                    contentItem: Item {
                        InkSymbol {
                            anchors.centerIn: parent
                            width: lan.desktop ? 10 : 9
                            height: width
                            name: "chevron.down"
                            color: Ink.ink
                        }
                    }

                    Menu {
                        id: menu
                        objectName: "lan-copy-menu"
                        MenuItem {
                            visible: lan.rows.lanAddresses.length >= 2
                            height: visible ? implicitHeight : 0
                            enabled: false
                            text: Language.texts["复制其他 IP 地址"] ?? ""
                        }
                        Instantiator {
                            model: lan.rows.lanAddresses.slice(1)
                            delegate: MenuItem {
                                required property string modelData
                                objectName: "lan-copy:" + modelData
                                text: modelData
                                onTriggered: lan.rows.copy(modelData)
                            }
                            onObjectAdded: (index, item) => menu.insertItem(index + 1, item as MenuItem)
                            onObjectRemoved: (index, item) => menu.removeItem(item as MenuItem)
                        }
                        MenuSeparator {
                            visible: lan.rows.lanAddresses.length >= 2 && lan.rows.lanHostName.length > 0
                            height: visible ? implicitHeight : 0
                        }
                        MenuItem {
                            visible: lan.rows.lanHostName.length > 0
                            height: visible ? implicitHeight : 0
                            enabled: false
                            text: Language.texts["复制本地主机名"] ?? ""
                        }
                        MenuItem {
                            objectName: "lan-copy-host"
                            visible: lan.rows.lanHostName.length > 0
                            height: visible ? implicitHeight : 0
                            text: lan.rows.lanHostName
                            onTriggered: lan.rows.copy(lan.rows.lanHostName)
                        }
                    }
                }
            }
        }
    }
}
