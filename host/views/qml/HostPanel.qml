import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// The host's panel, in the main window (a sidebar, a header and the tabs'
// body) or in the menu-bar popover (one narrow column). Each instance keeps
// its own tab and ticker (PanelFrame); both follow the one model. Its first
// appearance starts the host.
Rectangle {
    id: panel
    property bool desktop: true
    property bool appeared: false
    readonly property alias frame: state
    // A permission page takes the panel's place while no invitation or
    // session state of the panel comes first.
    readonly property bool showsSetup: Setup.page >= 0 && !Panel.pairingOpen && !Panel.engaged

    color: Ink.paper
    implicitWidth: desktop ? 832 : 368
    implicitHeight: desktop ? 570 : popover.implicitHeight
    PanelScale.desktop: desktop

    PanelFrame {
        id: state
        desktop: panel.desktop
    }

    function appear() {
        if (!appeared && Window.window && Window.window.visible) {
            appeared = true
            state.start()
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

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The other edition runs: nothing else starts until it is gone.
        ColumnLayout {
            objectName: "edition-conflict"
            visible: Panel.blockedEdition.length > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: panel.desktop ? 736 : 335
            Layout.minimumHeight: panel.desktop ? 490 : 230
            spacing: 16
            Item { Layout.fillHeight: true }
            TovikLogo {
                size: panel.desktop ? 58 : 36
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                objectName: "conflict-title"
                text: Language.texts[Panel.blockedEdition === "app.brimlock.local.host" ? "Tovik 自用版正在运行" : "Tovik 正式版正在运行"] ?? ""
                color: Ink.ink
                font.pixelSize: 17
                font.weight: Font.DemiBold
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                text: Language.texts["为保留现有连接，此版本尚未启动服务。如需切换，请先退出正在运行的版本，再点重试。"] ?? ""
                color: Ink.inkSoft
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.maximumWidth: 325
                Layout.alignment: Qt.AlignHCenter
            }
            RowLayout {
                spacing: 12
                Layout.alignment: Qt.AlignHCenter
                InkActionButton {
                    objectName: "conflict-quit"
                    secondary: true
                    text: Language.texts["退出此版本"] ?? ""
                    onClicked: state.quit()
                }
                InkActionButton {
                    objectName: "conflict-retry"
                    text: Language.texts["重试"] ?? ""
                    onClicked: state.start()
                }
            }
            Item { Layout.fillHeight: true }
        }

        Loader {
            objectName: "setup-page"
            active: Panel.blockedEdition.length === 0 && panel.desktop && panel.showsSetup
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The page keeps no state of its own: a new page value (and its
            // new setup flow, made by Setup) redraws it from the flow.
            PanelScale.width: panel.width
            PanelScale.desktop: panel.desktop
            sourceComponent: PermissionSetup {}
        }

        MainLayout {
            id: main
            visible: Panel.blockedEdition.length === 0 && panel.desktop && !panel.showsSetup
            frame: state
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        PopoverLayout {
            id: popover
            visible: Panel.blockedEdition.length === 0 && !panel.desktop
            frame: state
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        // The keychain banner, below whatever the panel shows.
        Banner {
            objectName: "keychain-banner"
            visible: Panel.keychainPaused
            symbol: "key.fill"
            text: Language.texts["钥匙串访问已暂停。请确认当前版本并解锁登录钥匙串，然后重试。"] ?? ""
            Layout.fillWidth: true
            Layout.margins: 12
            InkActionButton {
                objectName: "keychain-retry"
                text: Language.texts["重试"] ?? ""
                onClicked: state.resumeKeychain()
            }
        }
    }
}
