import QtQuick
import QtQuick.Controls

// A phone's more menu: rename, restore its own name while it has a nickname,
// and revoke; disabled while any phone's edit is open.
AbstractButton {
    id: more
    required property var phone
    required property DeviceEdits edits
    readonly property bool desktop: PanelScale.desktop
    objectName: "device-more:" + more.phone.key
    enabled: more.edits.moreEnabled
    implicitWidth: desktop ? 30 : 18
    implicitHeight: implicitWidth
    hoverEnabled: true
    ToolTip.text: Language.texts["更多"] ?? ""
    ToolTip.visible: hovered
    Accessible.name: Language.texts["更多"] ?? ""
    onClicked: menu.popup()

    background: Rectangle {
        radius: width / 2
        color: Ink.card
        opacity: more.desktop ? 0.95 : 0
    }
    contentItem: Item {
        InkSymbol {
            anchors.centerIn: parent
            width: more.desktop ? 15 : 12
            height: width
            name: "ellipsis"
            color: more.enabled ? Ink.ink : Ink.inkSoft
        }
    }

    Menu {
        id: menu
        MenuItem {
            objectName: "device-rename"
            text: Language.texts["重命名…"] ?? ""
            onTriggered: more.edits.startRename(more.phone.key)
        }
        MenuItem {
            objectName: "device-restore"
            visible: more.phone.hasNickname
            height: visible ? implicitHeight : 0
            text: more.phone.restoreText
            onTriggered: Devices.restoreName(more.phone.key)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "device-revoke"
            text: Language.texts["撤销配对…"] ?? ""
            palette.windowText: "#ff3b30"
            onTriggered: more.edits.askRevoke(more.phone.key)
        }
    }
}
