import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The card in which the Mac's user answers a phone and watches the session:
// a pairing request, a control request, the running session or one being
// prepared (Card decides which), and a permission hint under it.
Rectangle {
    id: card
    readonly property bool desktop: PanelScale.desktop
    readonly property color tint: Card.warns ? Ink.orange : Ink.ink
    readonly property real titleSize: desktop ? PanelScale.step(15, 15, 16) : 13
    readonly property real sideSize: desktop ? PanelScale.step(14, 14, 15) : 11
    readonly property bool asks: Card.face === "pairing" || Card.face === "control"

    implicitHeight: column.implicitHeight + 24
    implicitWidth: column.implicitWidth + 24
    radius: 10
    color: Qt.alpha(tint, 0.08)
    border.width: 0.5
    border.color: Qt.alpha(tint, 0.35)

    Component.onCompleted: Card.attach()
    Component.onDestruction: Card.detach()

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        // The request's header: the orange phone badge, the title over the subtitle.
        RowLayout {
            visible: card.asks
            spacing: 10
            Layout.fillWidth: true
            DeviceBadge { tint: Ink.orange }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    objectName: "card-title"
                    text: Card.title
                    color: Ink.ink
                    font.pixelSize: card.titleSize
                    font.weight: card.desktop ? Font.Medium : Font.DemiBold
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "card-subtitle"
                    text: Card.subtitle
                    visible: text.length > 0
                    color: Ink.inkSoft
                    font.pixelSize: card.sideSize
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }

        // Pairing: the check digits to compare with the phone's.
        RowLayout {
            visible: Card.face === "pairing"
            spacing: 6
            Text {
                text: Language.texts["核对码"] ?? ""
                color: Ink.inkSoft
                font.pixelSize: card.sideSize
            }
            Text {
                objectName: "card-check"
                text: Card.check
                color: Ink.ink
                font.pixelSize: 17
                font.weight: Font.DemiBold
                font.family: "monospace"
            }
            Text {
                text: Language.texts["应与手机上显示的一致"] ?? ""
                color: Ink.inkSoft
                font.pixelSize: card.sideSize
            }
        }

        CheckBox {
            objectName: "card-remember"
            visible: Card.face === "control" && Card.checkbox
            checked: Card.remember
            text: Language.texts["以后自动允许，不再询问"] ?? ""
            font.pixelSize: card.desktop ? PanelScale.step(14, 14, 15) : 11.5
            ToolTip.text: Language.texts["随时可在「设备」里把这台手机改回「每次询问」"] ?? ""
            ToolTip.visible: hovered
            hoverEnabled: true
            onToggled: Card.setRemember(checked)
        }

        RowLayout {
            visible: card.asks
            spacing: 8
            Layout.fillWidth: true
            Button {
                objectName: "card-refuse"
                text: Language.texts["拒绝"] ?? ""
                onClicked: Card.refuse()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "card-allow"
                text: Card.allowText
                highlighted: true
                onClicked: Card.allow()
                Keys.onReturnPressed: Card.allow()
            }
        }

        // The running session: who uses the Mac, its status, and the end button.
        RowLayout {
            visible: Card.face === "session"
            spacing: 10
            Layout.fillWidth: true
            DeviceBadge { tint: Ink.ink }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    objectName: "card-session-title"
                    text: Card.face === "session" ? Card.title : ""
                    color: Ink.ink
                    font.pixelSize: card.titleSize
                    font.weight: card.desktop ? Font.Medium : Font.DemiBold
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "card-session-subtitle"
                    text: Card.face === "session" ? Card.subtitle : ""
                    color: Ink.inkSoft
                    font.pixelSize: card.sideSize
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            Item { Layout.minimumWidth: 4; Layout.fillWidth: true }
            Button {
                objectName: "card-end"
                text: Language.texts["结束"] ?? ""
                onClicked: Card.end()
            }
        }
        Text {
            objectName: "card-window-status"
            visible: Card.face === "session" && Card.windowStatus.length > 0
            text: Card.windowStatus
            color: Ink.inkSoft
            font.pixelSize: card.sideSize
            leftPadding: 42
        }

        RowLayout {
            visible: Card.face === "preparing"
            spacing: 10
            Layout.fillWidth: true
            BusyIndicator {
                running: Card.face === "preparing"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 24
            }
            Text {
                text: Language.texts["正在建立连接…"] ?? ""
                color: Ink.ink
                font.pixelSize: 13
                font.weight: Font.Medium
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "card-cancel"
                text: Language.texts["取消"] ?? ""
                onClicked: Card.cancel()
            }
        }

        LinkLabel {
            objectName: "card-hint"
            visible: Card.hint.length > 0
            title: Card.hintText
            onActivated: Card.openHint()
        }
    }
}
