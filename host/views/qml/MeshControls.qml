import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The overlay node's compact controls: its status line, then the working
// group (the login page, cancel), the registered group (reconnect while
// offline, sign out behind a confirmation) or the signed-out group (browser
// login, and under the disclosure the control server and an auth key), then
// the explanation. The groups follow meshControlsState beside the node; the
// embedding view passes the node's state in and carries the requests out.
// Texts are looked up in `texts` by their source text (the text itself when
// missing). The auth key is emptied once handed over.
ColumnLayout {
    id: controls

    property string status
    property bool working
    property bool registered
    property bool online
    property string loginURL
    property string controlURL
    property bool controlInvalid
    property var texts: ({})

    signal beginLogin
    signal loginWithKey(string authKey)
    signal reconnect
    signal stop
    signal signOut
    signal controlEdited(string text)

    property bool confirmLogout: false
    property bool advanced: false

    function t(key: string): string {
        return controls.texts[key] ?? key;
    }

    spacing: 8

    Label {
        objectName: "mesh-status"
        text: controls.status
        font.pixelSize: 11
        opacity: 0.7
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    // While working: the pending login page, if any, and cancel.
    ColumnLayout {
        visible: controls.working
        spacing: 8
        Button {
            objectName: "mesh-login-link"
            visible: controls.loginURL.length > 0
            flat: true
            text: controls.t("打开 Tailscale 授权页")
            onClicked: Qt.openUrlExternally(controls.loginURL)
        }
        Button {
            objectName: "mesh-cancel"
            flat: true
            text: controls.t("取消")
            onClicked: controls.stop()
        }
    }

    // Registered: reconnect while offline, and sign out.
    RowLayout {
        visible: !controls.working && controls.registered
        Button {
            objectName: "mesh-reconnect"
            visible: !controls.online
            flat: true
            text: controls.t("重新连接")
            onClicked: controls.reconnect()
        }
        Button {
            objectName: "mesh-sign-out"
            flat: true
            text: controls.t("退出内嵌节点…")
            onClicked: controls.confirmLogout = true
        }
    }

    // Signed out: the browser login and the advanced group.
    ColumnLayout {
        visible: !controls.working && !controls.registered
        spacing: 8
        Button {
            objectName: "mesh-login"
            flat: true
            enabled: !controls.controlInvalid
            text: controls.t("登录内嵌 Tailscale")
            onClicked: controls.beginLogin()
        }
        Button {
            objectName: "mesh-advanced"
            flat: true
            font.pixelSize: 12
            text: (controls.advanced ? "▾ " : "▸ ") + controls.t("Auth Key · 自建控制服务器")
            onClicked: controls.advanced = !controls.advanced
        }
        ColumnLayout {
            visible: controls.advanced
            spacing: 8
            Layout.topMargin: 4
            TextField {
                objectName: "mesh-control-url"
                placeholderText: controls.t("控制服务器（留空用 Tailscale）") + "  https://headscale.example.com"
                text: controls.controlURL
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText
                onTextEdited: controls.controlEdited(text)
                Layout.fillWidth: true
            }
            Label {
                objectName: "mesh-control-hint"
                visible: controls.controlInvalid
                text: controls.t("请填写 https:// 开头的地址。")
                color: "red"
                font.pixelSize: 11
            }
            TextField {
                id: authKey
                objectName: "mesh-auth-key"
                echoMode: TextInput.Password
                placeholderText: controls.t("Auth Key（tskey-auth-…）")
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                Layout.fillWidth: true
            }
            Button {
                objectName: "mesh-key-login"
                flat: true
                enabled: authKey.text.trim().length > 0 && !controls.controlInvalid
                text: controls.t("用 Auth Key 登录")
                onClicked: {
                    controls.loginWithKey(authKey.text);
                    authKey.text = "";
                }
            }
            Label {
                text: controls.t("Auth Key 在 Tailscale 管理后台“设置 › 密钥”生成，或用 Headscale 的 preauthkeys 命令生成；只发给控制服务器，不会保存。控制服务器地址也用于上面的网页登录。")
                font.pixelSize: 11
                opacity: 0.7
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    Label {
        text: controls.t("两端各自登录同一网络。首次使用或从旧版升级后，先用新版在局域网连接一次。登录会在你的 Tailscale 网络中注册独立的 Tovik 设备，无需打开系统 VPN。")
        font.pixelSize: 11
        opacity: 0.7
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    Dialog {
        objectName: "mesh-sign-out-confirmation"
        visible: controls.confirmLogout
        modal: true
        title: controls.t("退出 Tovik 的 Tailscale 节点并断开对应会话？")
        onClosed: controls.confirmLogout = false
        footer: DialogButtonBox {
            Button {
                text: controls.t("退出节点")
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: controls.signOut()
            }
            Button {
                text: controls.t("取消")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        onRejected: controls.confirmLogout = false
        onDiscarded: {
            controls.confirmLogout = false;
            close();
        }
    }
}
