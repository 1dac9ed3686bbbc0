import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One phone in the list: its badge, the name (a double click renames it)
// over "正在使用" or its own name when a nickname hides it, the grant picker
// and the more menu, or the revoke confirmation.
Item {
    id: row
    required property var phone
    required property DeviceEdits edits
    readonly property bool desktop: PanelScale.desktop
    readonly property bool renaming: edits.renaming === phone.key
    readonly property bool revoking: edits.revoking === phone.key
    readonly property string subtitle: phone.inUse ? (Language.texts["正在使用"] ?? "")
                                                   : phone.trustedName !== phone.name ? phone.trustedName : ""
    objectName: "device-row:" + phone.key
    implicitHeight: line.implicitHeight + 2 * (desktop ? 12 : 8)

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: row.desktop ? 16 : 12
        anchors.rightMargin: row.desktop ? 16 : 12
        spacing: 10

        DeviceBadge { tint: row.phone.inUse ? Ink.ink : Ink.inkSoft }
        DeviceRenameEditor {
            visible: row.renaming
            Layout.fillWidth: true
            phone: row.phone
            edits: row.edits
        }
        ColumnLayout {
            visible: !row.renaming
            spacing: 1
            Layout.fillWidth: true
            Text {
                objectName: "device-name:" + row.phone.key
                text: row.phone.name
                color: Ink.ink
                font.pixelSize: row.desktop ? PanelScale.step(15, 15, 16) : 12.5
                font.weight: Font.Medium
                elide: Text.ElideRight
                Layout.fillWidth: true
                ToolTip.text: Language.texts["连按两下改名"] ?? ""
                ToolTip.visible: nameArea.containsMouse
                MouseArea {
                    id: nameArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onDoubleClicked: row.edits.startRename(row.phone.key)
                }
            }
            Text {
                objectName: "device-subtitle"
                visible: row.subtitle.length > 0
                text: row.subtitle
                color: row.phone.inUse ? Ink.ink : Ink.inkSoft
                font.pixelSize: row.desktop ? PanelScale.step(14, 14, 15) : 11
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Button {
            objectName: "device-revoke-cancel"
            visible: row.revoking && !row.renaming
            text: Language.texts["取消"] ?? ""
            font.pixelSize: 12
            onClicked: row.edits.cancelRevoke()
        }
        Button {
            objectName: "device-revoke-confirm"
            visible: row.revoking && !row.renaming
            text: Language.texts["撤销配对"] ?? ""
            font.pixelSize: 12
            palette.buttonText: "#ff3b30"
            onClicked: row.edits.confirmRevoke(row.phone.key)
        }
        DeviceGrantMenu {
            visible: !row.revoking && !row.renaming
            capsule: false
            phone: row.phone
        }
        DeviceMoreButton {
            visible: !row.revoking && !row.renaming
            phone: row.phone
            edits: row.edits
        }
    }
}
