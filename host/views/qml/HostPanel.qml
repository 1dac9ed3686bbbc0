import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// The host panel's place: its first appearance starts the host's services.
// What it shows for now is the status line, the pairing button with the open
// invitation's code, and the settings that exist; the panel proper
// (connections, devices, settings) fills it later.
Pane {
    id: panel
    property bool desktop: true
    property bool appeared: false
    padding: 24

    // A permission page takes the panel's place while no invitation or
    // session state of the panel comes first.
    readonly property bool showsSetup: Setup.page >= 0 && !Panel.pairingOpen && !Panel.engaged

    function appear() {
        if (!appeared && Window.window && Window.window.visible) {
            appeared = true
            Panel.start()
            // The one-shot requests for the optional permissions, from the main window's panel.
            if (desktop)
                Setup.requestOptional()
        }
    }
    Component.onCompleted: appear()
    Connections {
        target: panel.Window.window
        function onVisibleChanged() { panel.appear() }
    }

    // The page keeps no state of its own: a new page value (and its new
    // setup flow, made by Setup) redraws it from the flow.
    Loader {
        objectName: "permission-setup"
        anchors.fill: parent
        anchors.margins: -panel.padding
        active: panel.showsSetup
        visible: active
        // The scale reaches the page as an inherited value.
        PanelScale.width: panel.width
        PanelScale.desktop: panel.desktop
        sourceComponent: PermissionSetup {}
    }

    // The open invitation makes the content taller than the window: it scrolls.
    ScrollView {
        id: scroller
        visible: !panel.showsSetup
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: scroller.availableWidth
            height: Math.max(implicitHeight, scroller.availableHeight)
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: Panel.productName
                    font.pixelSize: 26
                    font.bold: true
                    Accessible.role: Accessible.Heading
                }
                Item { Layout.fillWidth: true }
                ToolButton {
                    objectName: "application-menu"
                    visible: panel.desktop
                    text: "⋯"
                    font.pixelSize: 20
                    onClicked: Panel.showApplicationMenu()
                }
            }

            Label {
                objectName: "status-line"
                Layout.fillWidth: true
                text: Panel.statusText
                wrapMode: Text.Wrap
                font.pixelSize: 15
            }

            Button {
                objectName: "pairing-button"
                text: Panel.pairingOpen ? "✕  " + Language.texts["取消配对"] : "+  " + Language.texts["添加手机配对"]
                highlighted: true
                enabled: !Panel.engaged
                onClicked: Panel.togglePairing()
            }

            PairingCode {
                objectName: "pairing-view"
                visible: Panel.pairingOpen
                Layout.fillWidth: true
                desktop: panel.desktop
            }

            Item { Layout.fillHeight: true }

            LanguagePicker { Layout.fillWidth: true }
            UpdateSettings { Layout.fillWidth: true }

            Flow {
                Layout.fillWidth: true
                spacing: 16
                LinkLabel {
                    symbol: "⊕"
                    title: Language.texts["Tovik 官网"]
                    onActivated: Links.open(Links.websiteURL)
                }
                LinkLabel {
                    symbol: "↗"
                    title: Language.texts["在线隐私政策"]
                    onActivated: Links.open(Links.onlinePolicyURL)
                }
                SupportContactLink {}
            }
        }
    }
}
