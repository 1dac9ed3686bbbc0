pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A phone's grant, as a capsule (the desktop card) or a pop-up button (the
// list's row), listing every grant; never disabled, also not while the
// phone is in use.
AbstractButton {
    id: picker
    required property var phone
    property bool capsule: true
    readonly property bool desktop: PanelScale.desktop
    objectName: "device-grant:" + picker.phone.key
    implicitWidth: label.implicitWidth + 22
    implicitHeight: capsule ? 32 : (desktop ? 28 : 22)
    hoverEnabled: true
    Accessible.name: picker.phone.name + (Language.texts["的连接权限"] ?? "")
    onClicked: menu.popup(0, height)

    background: Rectangle {
        radius: picker.capsule ? height / 2 : 6
        color: picker.capsule ? Ink.canvas : Ink.paper
        border.width: picker.capsule ? 0 : 0.7
        border.color: Qt.alpha(Ink.ink, 0.16)
    }
    contentItem: Item {
        RowLayout {
            id: label
            anchors.centerIn: parent
            spacing: 6
            Text {
                text: picker.phone.grantTitle
                color: Ink.ink
                font.pixelSize: picker.desktop ? PanelScale.step(14, 14, 15) : 11
                font.weight: Font.Medium
            }
            InkSymbol {
                implicitWidth: 10
                implicitHeight: 10
                name: "chevron.down"
                color: Ink.inkSoft
                Accessible.ignored: true
            }
        }
    }

    Menu {
        id: menu
        Instantiator {
            model: Devices.grantOptions
            delegate: MenuItem {
                required property var modelData
                objectName: "device-grant-option:" + modelData.grant
                text: modelData.title
                checkable: true
                checked: picker.phone.grant === modelData.grant
                onTriggered: Devices.setGrant(picker.phone.key, modelData.grant)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object as MenuItem)
            onObjectRemoved: (index, object) => menu.removeItem(object as MenuItem)
        }
    }
}
