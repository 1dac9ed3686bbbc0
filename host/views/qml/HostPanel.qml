import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// The host panel's place: its first appearance starts the host's services.
// What it shows for now is the status line and the settings that exist; the
// panel proper (connections, devices, settings) fills it later.
Pane {
    id: panel
    property bool desktop: true
    property bool appeared: false
    padding: 24

    function t(key, args) { Host.revision; return Host.text(key, args || []) }

    function appear() {
        if (!appeared && Window.window && Window.window.visible) {
            appeared = true
            Host.start()
        }
    }
    Component.onCompleted: appear()
    Connections {
        target: panel.Window.window
        function onVisibleChanged() { panel.appear() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: Host.productName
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
                onClicked: Host.showApplicationMenu()
            }
        }

        Label {
            objectName: "status-line"
            Layout.fillWidth: true
            text: Host.statusText
            wrapMode: Text.Wrap
            font.pixelSize: 15
        }

        Item { Layout.fillHeight: true }

        LanguagePicker { Layout.fillWidth: true }
        UpdateSettings { Layout.fillWidth: true }

        Flow {
            Layout.fillWidth: true
            spacing: 16
            LinkLabel {
                symbol: "⊕"
                title: panel.t("Tovik 官网")
                onActivated: Host.open(Host.websiteURL)
            }
            LinkLabel {
                symbol: "↗"
                title: panel.t("在线隐私政策")
                onActivated: Host.open(Host.onlinePolicyURL)
            }
            SupportContactLink {}
        }
    }
}
