import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings tab: system permissions, display, general (language, login
// item, keep awake), software updates, and contact and support.
ColumnLayout {
    id: tab
    required property PanelFrame frame
    readonly property bool desktop: PanelScale.desktop
    readonly property int padding: desktop ? 16 : 12
    spacing: 12

    LoginItemSwitch { id: login }
    // Nothing publishes the login item: it is read again at every tick.
    Connections {
        target: tab.frame
        function onTickChanged() { login.refresh() }
    }

    // System permissions.
    ColumnLayout {
        spacing: 6
        Layout.fillWidth: true
        Caption { text: Language.texts["系统权限"] ?? "" }
        Box {
            Layout.fillWidth: true
            Item {
                width: parent.width
                implicitHeight: permissions.implicitHeight + 2 * tab.padding
                RowLayout {
                    id: permissions
                    anchors.fill: parent
                    anchors.margins: tab.padding
                    spacing: 12
                    IconTile {
                        symbol: "hand.raised"
                        active: true
                    }
                    ColumnLayout {
                        spacing: 3
                        Layout.fillWidth: true
                        Text {
                            text: Language.texts["远程访问与通知"] ?? ""
                            color: Ink.ink
                            font.pixelSize: tab.desktop ? PanelScale.step(15, 15, 16) : 13
                            font.weight: tab.desktop ? Font.Medium : Font.Normal
                        }
                        Text {
                            text: Language.texts["辅助功能、屏幕录制、本地网络、系统录音与通知"] ?? ""
                            color: Ink.inkSoft
                            font.pixelSize: tab.desktop ? PanelScale.step(14, 14, 15) : 11
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    Button {
                        objectName: "settings-permissions"
                        text: Language.texts["设置权限"] ?? ""
                        enabled: tab.frame.permissionButtonEnabled
                        onClicked: tab.frame.openPermissions()
                    }
                }
            }
        }
    }

    // Display.
    ColumnLayout {
        spacing: 6
        Layout.fillWidth: true
        Caption { text: Language.texts["画面"] ?? "" }
        Box {
            Layout.fillWidth: true
            SettingRow {
                objectName: "settings-phone-display"
                width: parent.width
                enabled: Settings.displayTogglesEnabled
                title: Language.texts["控制时自动适配手机窗口"] ?? ""
                subtitle: Language.texts["选中的窗口移到一块手机尺寸的临时屏幕上，断开后还原；手机上选过看的方式时，以手机为准"] ?? ""
                checked: Settings.usePhoneDisplay
                onToggled: (on) => Settings.setUsePhoneDisplay(on)
            }
            BoxDivider {}
            SettingRow {
                objectName: "settings-cover"
                width: parent.width
                enabled: Settings.displayTogglesEnabled
                title: Language.texts["手机解锁 Mac 时遮住屏幕"] ?? ""
                subtitle: Language.texts["Mac 原本锁着、由手机解锁时才遮，旁人看不到操作；手机看整个屏幕时，正在看的那块不遮"] ?? ""
                checked: Settings.coverMac
                onToggled: (on) => Settings.setCoverMac(on)
            }
            BoxDivider { visible: Settings.screenPickerShown }
            Item {
                objectName: "settings-screen-row"
                visible: Settings.screenPickerShown
                width: parent.width
                implicitHeight: visible ? screenRow.implicitHeight + 2 * (tab.desktop ? 12 : 9) : 0
                RowLayout {
                    id: screenRow
                    anchors.fill: parent
                    anchors.leftMargin: tab.padding
                    anchors.rightMargin: tab.padding
                    ColumnLayout {
                        spacing: 1
                        Layout.fillWidth: true
                        Text {
                            text: Language.texts["共享的显示器"] ?? ""
                            color: Ink.ink
                            font.pixelSize: tab.desktop ? PanelScale.step(15, 15, 16) : 12.5
                            font.weight: tab.desktop ? Font.Medium : Font.Normal
                        }
                        Text {
                            text: Language.texts["多块屏幕时，选择手机看到哪一块"] ?? ""
                            color: Ink.inkSoft
                            font.pixelSize: tab.desktop ? PanelScale.step(14, 14, 15) : 11
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    ComboBox {
                        objectName: "settings-screen"
                        enabled: Settings.screenPickerEnabled
                        model: Settings.screens
                        textRole: "name"
                        currentIndex: Settings.screenIndex
                        font.pixelSize: 12
                        onActivated: (index) => Settings.chooseScreen(index)
                    }
                }
            }
        }
    }

    // General.
    ColumnLayout {
        spacing: 6
        Layout.fillWidth: true
        Caption { text: Language.texts["通用"] ?? "" }
        Box {
            Layout.fillWidth: true
            Item {
                width: parent.width
                implicitHeight: language.implicitHeight + 2 * (tab.desktop ? 12 : 9)
                LanguagePicker {
                    id: language
                    anchors.fill: parent
                    anchors.leftMargin: tab.padding
                    anchors.rightMargin: tab.padding
                }
            }
            BoxDivider {}
            SettingRow {
                objectName: "settings-login"
                width: parent.width
                title: Language.texts["登录时打开 Tovik"] ?? ""
                subtitle: Language.texts["开机后不用手动打开，手机随时能连上"] ?? ""
                checked: login.on
                onToggled: (on) => login.set(on)
            }
            Text {
                objectName: "settings-login-notice"
                visible: login.notice.length > 0
                x: 12
                width: parent.width - 24
                bottomPadding: 8
                text: login.notice
                color: Ink.orange
                font.pixelSize: tab.desktop ? PanelScale.step(14, 14, 15) : 11
                wrapMode: Text.Wrap
            }
            BoxDivider {}
            SettingRow {
                objectName: "settings-keep-awake"
                width: parent.width
                title: Language.texts["防止 Mac 自动睡眠"] ?? ""
                subtitle: Language.texts["睡着的 Mac 无法异地连接；接着电源时建议打开"] ?? ""
                checked: Settings.keepAwake
                onToggled: (on) => Settings.setKeepAwake(on)
            }
        }
    }

    // Software updates.
    ColumnLayout {
        spacing: 6
        Layout.fillWidth: true
        Caption { text: Settings.updatesTitle }
        Box {
            Layout.fillWidth: true
            Item {
                width: parent.width
                implicitHeight: updates.implicitHeight + 2 * tab.padding
                UpdateSettings {
                    id: updates
                    anchors.fill: parent
                    anchors.margins: tab.padding
                }
            }
        }
    }

    // Contact and support.
    ColumnLayout {
        spacing: 6
        Layout.fillWidth: true
        Caption { text: Language.texts["联系与支持"] ?? "" }
        Box {
            Layout.fillWidth: true
            Item {
                width: parent.width
                implicitHeight: links.implicitHeight + 2 * tab.padding
                ColumnLayout {
                    id: links
                    anchors.fill: parent
                    anchors.margins: tab.padding
                    spacing: tab.desktop ? 14 : 10
                    LinkLabel {
                        objectName: "tovik-website"
                        symbol: "⊕"
                        title: Language.texts["Tovik 官网"] ?? ""
                        onActivated: Links.open(Links.websiteURL)
                    }
                    LinkLabel {
                        objectName: "tovik-privacy-web"
                        symbol: "↗"
                        title: Language.texts["在线隐私政策"] ?? ""
                        onActivated: Links.open(Links.onlinePolicyURL)
                    }
                    SupportContactLink {}
                }
            }
        }
    }
}
