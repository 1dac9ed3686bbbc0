pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The connections tab: the ways a phone reaches this Mac, in the order the
// phone tries them (the local network, iCloud, then the overlay network
// with its node's controls), and that order told below. Each tab keeps which row is
// expanded. The overlay row's title and switch label are the product's
// name, the same in every language.
ColumnLayout {
    id: tab
    readonly property bool desktop: PanelScale.desktop
    // The panel's ticker: each tick rebuilds the local-network row's
    // addresses and host name, as the panel's every rebuild does.
    property PanelFrame frame: null
    spacing: 10

    ConnectionRows {
        id: tabRows
        desktop: tab.desktop
    }
    Connections {
        target: tab.frame
        function onTickChanged() { tabRows.reread() }
    }

    Box {
        Layout.fillWidth: true
        LocalNetworkRow {
            width: parent.width
            rows: tabRows
        }
        BoxDivider { inset: tab.desktop ? 60 : 46 }
        CloudConnectionRow {
            width: parent.width
            rows: tabRows
        }
        BoxDivider { inset: tab.desktop ? 60 : 46 }
        PanelRow {
            id: tail
            objectName: "tail-row"
            width: parent.width
            symbol: "point.3.connected.trianglepath.dotted"
            active: tabRows.tailActive
            warns: tabRows.tailWarns
            // The product's name, as it is in every language.
            title: "Tailscale"
            subtitle: tabRows.tailSubtitle
            expanded: tabRows.tailExpanded
            togglable: tabRows.tailEnabled
            onToggle: tabRows.toggleExpanded("tail")
            accessory: Switch {
                objectName: "tail-switch"
                checked: tabRows.tailEnabled
                Accessible.name: "Tailscale"
                scale: tab.desktop ? 1 : 0.75
                onToggled: {
                    tabRows.setTailEnabled(checked)
                    checked = Qt.binding(() => tabRows.tailEnabled)
                }
            }
            detail: HostMeshControls {}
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
