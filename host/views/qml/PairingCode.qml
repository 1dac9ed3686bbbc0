import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The open invitation: its QR code for the phone's camera and the rotating
// pairing code for a phone that chose this Mac, with the invitation's
// remaining lifetime counted down once a second. An expired invitation only
// shows a notice: cancelling it is the panel's business.
Pane {
    id: view
    property bool desktop: true
    property string code: Panel.pairingCode
    property real remaining: Panel.pairingSecondsLeft()
    readonly property bool live: remaining > 0
    readonly property bool withCode: live && code.length > 0
    padding: desktop ? 18 : 12
    background: Rectangle { color: Ink.well }

    function tick() { remaining = Panel.pairingSecondsLeft() }
    Timer {
        interval: 1000
        repeat: true
        running: view.visible
        onTriggered: view.tick()
    }
    Connections {
        target: Panel
        function onPairingImageChanged() { view.tick() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        PairingCodeBlock {
            visible: !view.desktop && view.withCode
            Layout.fillWidth: true
            desktop: view.desktop
            code: view.code
        }
        Rectangle {
            visible: !view.desktop && view.withCode
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.alpha(Ink.ink, 0.1)
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: view.desktop ? 22 : 14

            Rectangle {
                objectName: "pairing-qr-tile"
                readonly property int side: view.desktop ? 152 : 130
                Layout.preferredWidth: side
                Layout.preferredHeight: side
                Layout.alignment: Qt.AlignVCenter
                radius: 9
                clip: true
                color: view.live && Panel.pairingImage !== "" ? "white" : Ink.well

                Image {
                    objectName: "pairing-qr"
                    visible: view.live && Panel.pairingImage !== ""
                    anchors.fill: parent
                    anchors.margins: 6
                    source: Panel.pairingImage
                    smooth: false
                    fillMode: Image.Stretch
                    Accessible.role: Accessible.Graphic
                    Accessible.name: Language.texts["配对二维码"]
                }
                InkSymbol {
                    objectName: "pairing-qr-placeholder"
                    visible: !(view.live && Panel.pairingImage !== "")
                    anchors.centerIn: parent
                    width: 22
                    height: 22
                    name: "clock.badge.xmark"
                    color: Ink.inkSoft
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 7

                PairingCodeBlock {
                    visible: view.desktop && view.withCode
                    Layout.fillWidth: true
                    desktop: view.desktop
                    code: view.code
                }
                Label {
                    visible: view.live && !(view.desktop && view.withCode)
                    Layout.fillWidth: true
                    text: Language.texts["用 iPhone 扫码配对"]
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                Label {
                    visible: view.live && !(view.desktop && view.withCode)
                    Layout.fillWidth: true
                    text: Language.texts["在 Tovik 中点右上角的 ＋，选择「扫描二维码」。"]
                    font.pixelSize: 12
                    color: Ink.inkSoft
                    wrapMode: Text.Wrap
                }
                ProgressBar {
                    visible: view.live
                    Layout.fillWidth: true
                    Layout.topMargin: 3
                    from: 0
                    to: 120
                    value: view.remaining
                }
                Label {
                    objectName: "pairing-countdown"
                    visible: view.live
                    Layout.fillWidth: true
                    text: Panel.countdownText(view.remaining)
                    font.pixelSize: view.desktop ? PanelScale.step(14, 14, 15) : 11
                    font.features: { "tnum": 1 }
                    color: Ink.inkSoft
                }
                LinkLabel {
                    objectName: "pairing-network-link"
                    visible: view.live
                    symbol: ""
                    title: Language.texts["找不到 Mac？检查本地网络"]
                    onActivated: Panel.openLocalNetworkSettings()
                }
                Label {
                    objectName: "pairing-expired"
                    visible: !view.live
                    text: Language.texts["二维码已过期"]
                    font.bold: true
                }
                Label {
                    visible: !view.live
                    Layout.fillWidth: true
                    text: Language.texts["取消后可重新发起配对。"]
                    color: Ink.inkSoft
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
