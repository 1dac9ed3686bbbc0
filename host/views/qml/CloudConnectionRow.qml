pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The iCloud row: its switch, status and, expanded, the issue's own text
// above the same-account switch.
PanelRow {
    id: cloud
    required property ConnectionRows rows
    objectName: "cloud-row"
    symbol: "icloud"
    active: rows.cloudActive
    warns: rows.cloudWarns
    title: Language.texts["iCloud 异地连接"] ?? ""
    subtitle: rows.cloudSubtitle
    expanded: rows.cloudExpanded
    togglable: rows.cloudEnabled
    onToggle: rows.toggleExpanded("icloud")
    accessory: Switch {
        objectName: "cloud-switch"
        checked: cloud.rows.cloudEnabled
        Accessible.name: Language.texts["iCloud 异地连接"] ?? ""
        scale: cloud.desktop ? 1 : 0.75
        onToggled: {
            cloud.rows.setCloudEnabled(checked)
            checked = Qt.binding(() => cloud.rows.cloudEnabled)
        }
    }
    detail: ColumnLayout {
        spacing: cloud.desktop ? 12 : 9
        TextEdit {
            objectName: "cloud-issue"
            visible: cloud.rows.cloudIssue.length > 0
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            text: cloud.rows.cloudIssue
            color: Ink.ink
            font.pixelSize: cloud.desktop ? PanelScale.step(14, 14, 15) : 11
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.rightMargin: cloud.desktop ? 4 : 0
            Layout.bottomMargin: cloud.desktop ? 6 : 2
            spacing: 10
            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true
                Text {
                    text: Language.texts["同一 Apple ID 免配对"] ?? ""
                    color: Ink.ink
                    font.pixelSize: cloud.desktop ? PanelScale.step(14, 14, 15) : 12
                    font.weight: Font.Medium
                }
                Text {
                    text: cloud.rows.sameAccountHint
                    color: Ink.inkSoft
                    font.pixelSize: cloud.desktop ? PanelScale.step(14, 14, 15) : 11
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Switch {
                objectName: "cloud-same-account"
                checked: cloud.rows.sameAccountPairing
                Accessible.name: Language.texts["同一 Apple ID 免配对"] ?? ""
                Accessible.description: cloud.rows.sameAccountHint
                scale: cloud.desktop ? 1 : 0.75
                onToggled: {
                    cloud.rows.setSameAccountPairing(checked)
                    checked = Qt.binding(() => cloud.rows.sameAccountPairing)
                }
            }
        }
    }
}
