pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The overlay row's detail: a login or connection under way, the signed-in
// node (reconnect while offline, sign out after a confirmation), or the
// signed-out node (the browser login, and in the advanced group the control
// server and an auth key). The auth key stays in its secure field until it
// is handed to the node, and is emptied right after.
ColumnLayout {
    id: controls
    readonly property bool desktop: PanelScale.desktop
    readonly property real noteSize: desktop ? PanelScale.step(14, 14, 15) : 11.5
    // Below the last line of each state.
    readonly property real bottomPadding: desktop ? 6 : 2
    property bool advanced: false
    property bool confirmLogout: false
    spacing: desktop ? 12 : 9

    MeshControlsModel { id: mesh }

    component Note: Text {
        color: Ink.inkSoft
        font.pixelSize: controls.noteSize
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    // Working.
    MeshProgressActions {
        visible: mesh.phase === "working"
        loginURL: mesh.loginURL
        registered: mesh.registered
        onCancel: mesh.stop()
        Layout.bottomMargin: mesh.loginURL.length > 0 ? 0 : controls.bottomPadding
    }
    Note {
        objectName: "mesh-browser-note"
        visible: mesh.phase === "working" && mesh.loginURL.length > 0
        text: Language.texts["在浏览器中完成授权后，返回 Tovik。"] ?? ""
        Layout.bottomMargin: controls.bottomPadding
    }

    // Signed in, and signed out: the node's own status line.
    Note {
        objectName: "mesh-status"
        visible: mesh.phase !== "working" && mesh.status.length > 0
        text: mesh.status
    }
    RowLayout {
        visible: mesh.phase === "signedIn"
        spacing: 10
        Layout.bottomMargin: controls.bottomPadding
        InkActionButton {
            objectName: "mesh-reconnect"
            visible: mesh.reconnectShown
            text: Language.texts["重新连接"] ?? ""
            onClicked: mesh.reconnect()
        }
        InkActionButton {
            objectName: "mesh-sign-out"
            secondary: true
            text: Language.texts["退出节点…"] ?? ""
            onClicked: controls.confirmLogout = true
        }
    }

    // Signed out.
    InkActionButton {
        objectName: "mesh-login"
        visible: mesh.phase === "signedOut"
        enabled: mesh.loginEnabled
        symbol: "arrow.right.circle"
        text: Language.texts["登录 Tailscale"] ?? ""
        onClicked: mesh.beginLogin()
    }
    Note {
        visible: mesh.phase === "signedOut"
        text: Language.texts["首次使用或升级后，先在局域网连接一次。两端请登录同一 Tailscale 网络，Tovik 会注册为独立设备，无需开启系统 VPN。"] ?? ""
    }
    ColumnLayout {
        visible: mesh.phase === "signedOut"
        spacing: 8
        Layout.fillWidth: true
        Layout.bottomMargin: controls.bottomPadding
        AbstractButton {
            objectName: "mesh-advanced"
            implicitWidth: header.implicitWidth
            implicitHeight: header.implicitHeight
            onClicked: controls.advanced = !controls.advanced
            contentItem: RowLayout {
                id: header
                spacing: 6
                InkSymbol {
                    name: "chevron.right"
                    color: Ink.inkSoft
                    rotation: controls.advanced ? 90 : 0
                    implicitWidth: 12
                    implicitHeight: 12
                }
                Text {
                    text: Language.texts["Auth Key 与自建控制服务器"] ?? ""
                    color: Ink.ink
                    font.pixelSize: controls.desktop ? PanelScale.step(14, 14, 15) : 12
                    font.weight: Font.Medium
                }
            }
        }
        ColumnLayout {
            objectName: "mesh-advanced-group"
            visible: controls.advanced
            spacing: 8
            Layout.topMargin: 6
            Layout.fillWidth: true
            TextField {
                objectName: "mesh-control-url"
                placeholderText: Language.texts["控制服务器（留空使用 Tailscale）"] ?? ""
                text: mesh.controlURL
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                onTextEdited: mesh.setControlURL(text)
                Layout.fillWidth: true
            }
            Text {
                objectName: "mesh-control-hint"
                visible: mesh.controlInvalid
                text: Language.texts["请填写 https:// 开头的地址。"] ?? ""
                color: "red"
                font.pixelSize: controls.noteSize
            }
            TextField {
                id: authKey
                objectName: "mesh-auth-key"
                echoMode: TextInput.Password
                // The vendor's prefix of pre-generated keys, the same in every language.
                placeholderText: "Auth Key（tskey-auth-…）"
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase
                Layout.fillWidth: true
            }
            InkActionButton {
                objectName: "mesh-key-login"
                // Read again when the node's state changes as when the key does.
                enabled: mesh.phase === "signedOut" && !mesh.controlInvalid && mesh.authKeyEnabled(authKey.text)
                text: Language.texts["用 Auth Key 登录"] ?? ""
                onClicked: {
                    mesh.login(authKey.text);
                    authKey.clear();
                }
            }
            Note {
                text: Language.texts["网页登录也会使用此控制服务器。Auth Key 仅发送给控制服务器，Tovik 不会保存。"] ?? ""
            }
        }
    }

    // Out of the layout: the confirmation shows over the window.
    Item {
        visible: false
        Dialog {
            objectName: "mesh-sign-out-confirmation"
            visible: controls.confirmLogout
            modal: true
            anchors.centerIn: Overlay.overlay
            title: Language.texts["退出 Tovik 的 Tailscale 节点并断开对应会话？"] ?? ""
            onClosed: controls.confirmLogout = false
            footer: DialogButtonBox {
                Button {
                    objectName: "mesh-sign-out-confirm"
                    text: Language.texts["退出节点"] ?? ""
                    DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                    onClicked: {
                        mesh.signOut();
                        controls.confirmLogout = false;
                    }
                }
                Button {
                    objectName: "mesh-sign-out-cancel"
                    text: Language.texts["取消"] ?? ""
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
            }
        }
    }
}
