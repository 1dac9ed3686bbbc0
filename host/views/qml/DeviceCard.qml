import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One phone on the desktop's card grid: its handset (a tablet for an iPad,
// mirrored at odd positions), the more menu, the name (a double click
// renames it) and the grant line, which turns into the revoke confirmation.
Rectangle {
    id: card
    required property var phone
    required property DeviceEdits edits
    readonly property bool renaming: edits.renaming === phone.key
    readonly property bool revoking: edits.revoking === phone.key
    objectName: "device-card:" + phone.key
    implicitWidth: 240
    implicitHeight: column.implicitHeight
    radius: 18
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.alpha(Ink.well, 0.62) }
        GradientStop { position: 0.5; color: Ink.card }
        GradientStop { position: 1; color: Ink.card }
    }
    border.width: 0.8
    border.color: Qt.alpha(Ink.ink, 0.12)

    ColumnLayout {
        id: column
        width: card.width
        spacing: 0

        Item {
            Layout.fillWidth: true
            implicitHeight: handset.height + 18
            InkHandset {
                id: handset
                objectName: "device-handset"
                y: 18
                anchors.horizontalCenter: parent.horizontalCenter
                width: PanelScale.step(160, 182, 204)
                height: width * 0.8
                tablet: card.phone.tablet
                mirror: card.phone.mirrored
            }
            DeviceMoreButton {
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 12
                phone: card.phone
                edits: card.edits
            }
            RowLayout {
                objectName: "device-in-use"
                visible: card.phone.inUse
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.margins: 12
                spacing: 4
                InkSymbol {
                    implicitWidth: 14
                    implicitHeight: 14
                    name: "waveform"
                    color: Ink.ink
                }
                Text {
                    text: Language.texts["正在使用"] ?? ""
                    color: Ink.ink
                    font.pixelSize: PanelScale.step(14, 14, 15)
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.bottomMargin: 14
            implicitHeight: 34
            DeviceRenameEditor {
                visible: card.renaming
                anchors.fill: parent
                phone: card.phone
                edits: card.edits
            }
            Text {
                objectName: "device-name:" + card.phone.key
                visible: !card.renaming
                anchors.fill: parent
                text: card.phone.name
                color: Ink.ink
                font.pixelSize: PanelScale.step(16, 17, 18)
                font.weight: Font.DemiBold
                elide: Text.ElideMiddle
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                ToolTip.text: card.phone.name + (Language.texts[" · 连按两下改名"] ?? "")
                ToolTip.visible: nameArea.containsMouse
                MouseArea {
                    id: nameArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onDoubleClicked: card.edits.startRename(card.phone.key)
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            implicitHeight: 1
            color: Qt.alpha(Ink.ink, 0.1)
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.preferredHeight: 60
            spacing: 6
            Item {
                visible: card.revoking
                Layout.fillWidth: true
            }
            Button {
                objectName: "device-revoke-cancel"
                visible: card.revoking
                text: Language.texts["取消"] ?? ""
                onClicked: card.edits.cancelRevoke()
            }
            Button {
                objectName: "device-revoke-confirm"
                visible: card.revoking
                text: Language.texts["撤销配对"] ?? ""
                palette.buttonText: "#ff3b30"
                onClicked: card.edits.confirmRevoke(card.phone.key)
            }
            Text {
                visible: !card.revoking
                text: Language.texts["连接权限"] ?? ""
                color: Ink.inkSoft
                font.pixelSize: PanelScale.step(14, 14, 15)
            }
            Item {
                visible: !card.revoking
                Layout.fillWidth: true
            }
            DeviceGrantMenu {
                visible: !card.revoking
                phone: card.phone
            }
        }
    }
}
