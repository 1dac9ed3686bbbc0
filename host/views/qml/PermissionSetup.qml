pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The two permission pages: the first-run onboarding (the two required
// permissions and two start-up choices) and the management of every
// permission. Everything comes from the Setup singleton, which makes a new
// setup flow for each page; sizes follow the height offered and the
// panel's width in its three tiers.
Item {
    id: page
    readonly property bool onboarding: Setup.page === 0
    readonly property var m: Setup.metrics(height, PanelScale.width, Setup.rows.length)
    readonly property int tier: PanelScale.tier
    readonly property color caution: Ink.adaptive(0xA14C0A, 0xFFB674, Ink.colorScheme)
    readonly property color allowed: Ink.adaptive(0x237451, 0x6BD5A3, Ink.colorScheme)

    Component.onDestruction: Setup.stopGuiding()

    // In place of the panel's content: the page draws its own ground.
    Rectangle {
        anchors.fill: parent
        color: Ink.canvas
    }

    ColumnLayout {
        id: column
        spacing: 0
        width: Math.min(page.width, page.m.maxWidth)
        height: Math.min(page.height, page.m.contentHeight)
        anchors.centerIn: parent

        // Header: title and subtitle, the portrait of this Mac.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 36
            Layout.rightMargin: 36
            Layout.topMargin: 36
            Layout.bottomMargin: page.m.spacing
            spacing: 20
            ColumnLayout {
                spacing: 10
                Layout.fillWidth: true
                Label {
                    objectName: "setup-title"
                    text: Setup.pageTitle
                    color: Ink.ink
                    font.pixelSize: [25, 26, 27][page.tier]
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                }
                Label {
                    objectName: "setup-subtitle"
                    Layout.fillWidth: true
                    text: Setup.subtitle
                    wrapMode: Text.Wrap
                    color: Setup.subtitleCaution ? page.caution : Ink.inkSoft
                    font.pixelSize: [14, 14, 15][page.tier]
                }
            }
            HostPortrait {
                Layout.preferredWidth: 1.65 * page.m.illustration
                Layout.preferredHeight: page.m.illustration
            }
        }

        // The permission list.
        ScrollView {
            id: list
            Layout.fillWidth: true
            Layout.leftMargin: 36
            Layout.rightMargin: 36
            Layout.preferredHeight: Math.min(page.m.listHeight, rows.implicitHeight)
            Layout.maximumHeight: page.m.listHeight
            contentWidth: availableWidth
            clip: true
            background: Rectangle {
                radius: 16
                color: Ink.card
                border.width: 1
                border.color: Qt.alpha(Ink.ink, 0.08)
            }

            Column {
                id: rows
                width: list.availableWidth
                Repeater {
                    model: Setup.rows
                    delegate: Column {
                        id: entry
                        required property var modelData
                        required property int index
                        width: rows.width

                        Rectangle {
                            visible: entry.index > 0
                            x: page.m.inset + 50
                            width: parent.width - x - page.m.inset
                            height: 1
                            color: Qt.alpha(Ink.ink, 0.12)
                            opacity: 0.58
                        }
                        Rectangle {
                            width: parent.width
                            height: Math.max(page.m.rowHeight, line.implicitHeight + 12)
                            color: entry.modelData.current ? Ink.well : "transparent"
                            Accessible.role: Accessible.Grouping
                            Accessible.name: entry.modelData.title

                            RowLayout {
                                id: line
                                anchors.fill: parent
                                anchors.leftMargin: page.m.inset
                                anchors.rightMargin: page.m.inset
                                spacing: 14

                                InkTile {
                                    symbol: entry.modelData.symbol
                                    active: entry.modelData.granted
                                    warns: false
                                }
                                ColumnLayout {
                                    visible: !page.onboarding
                                    spacing: 2
                                    Layout.preferredWidth: 128
                                    Layout.maximumWidth: 128
                                    Label {
                                        text: entry.modelData.title
                                        color: Ink.ink
                                        Layout.maximumWidth: 128
                                        maximumLineCount: 2
                                        wrapMode: Text.Wrap
                                        elide: Text.ElideRight
                                        fontSizeMode: Text.HorizontalFit
                                        minimumPixelSize: Math.floor(font.pixelSize * 0.84)
                                        font.pixelSize: [15, 15, 16][page.tier]
                                        font.weight: Font.Medium
                                    }
                                    Label {
                                        text: entry.modelData.tag
                                        font.pixelSize: 11
                                        font.weight: Font.Medium
                                        color: entry.modelData.tagCaution ? page.caution : Ink.inkSoft
                                    }
                                }
                                ColumnLayout {
                                    spacing: 5
                                    Layout.fillWidth: true
                                    Label {
                                        visible: page.onboarding
                                        text: entry.modelData.title
                                        color: Ink.ink
                                        font.pixelSize: [16, 17, 18][page.tier]
                                        font.weight: Font.DemiBold
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: entry.modelData.purpose
                                        wrapMode: Text.Wrap
                                        color: Ink.inkSoft
                                        font.pixelSize: [14, 14, 15][page.tier]
                                    }
                                }
                                Item {
                                    Layout.preferredWidth: 130
                                    Layout.preferredHeight: 30

                                    RowLayout {
                                        visible: entry.modelData.granted
                                        anchors.verticalCenter: parent.verticalCenter
                                        x: 9
                                        spacing: 6
                                        InkSymbol {
                                            Layout.preferredWidth: 16
                                            Layout.preferredHeight: 16
                                            name: "checkmark.circle.fill"
                                            color: page.allowed
                                        }
                                        Label {
                                            text: Language.texts["已允许"]
                                            color: page.allowed
                                            font.pixelSize: 13
                                            font.weight: Font.Medium
                                        }
                                    }
                                    AbstractButton {
                                        id: actionButton
                                        objectName: "permission-" + entry.modelData.name
                                        visible: !entry.modelData.granted
                                        readonly property color tint: entry.modelData.caution ? page.caution : Ink.ink
                                        height: 30
                                        width: Math.min(130, label.implicitWidth + 16 + 6 + 18)
                                        hoverEnabled: true
                                        ToolTip.visible: hovered
                                        ToolTip.text: entry.modelData.instructions
                                        Accessible.name: entry.modelData.accessibleName
                                        onClicked: Setup.act(entry.modelData.name)
                                        background: Rectangle {
                                            radius: 8
                                            color: Qt.alpha(actionButton.tint, entry.modelData.required ? 0.1 : 0.055)
                                        }
                                        contentItem: RowLayout {
                                            spacing: 6
                                            Item { Layout.preferredWidth: 3 }
                                            InkSymbol {
                                                Layout.preferredWidth: 16
                                                Layout.preferredHeight: 16
                                                name: entry.modelData.actionSymbol
                                                color: actionButton.tint
                                            }
                                            Label {
                                                id: label
                                                Layout.fillWidth: true
                                                text: entry.modelData.action
                                                color: actionButton.tint
                                                elide: Text.ElideRight
                                                fontSizeMode: Text.HorizontalFit
                                                minimumPixelSize: 11
                                                font.pixelSize: 13
                                                font.weight: Font.Medium
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        // The two start-up choices, onboarding only.
        RowLayout {
            visible: page.onboarding
            Layout.fillWidth: true
            Layout.leftMargin: 36 + page.m.inset
            Layout.rightMargin: 36
            Layout.topMargin: page.m.spacing + 6
            spacing: 36
            CheckBox {
                objectName: "setup-login"
                text: Language.texts["登录时打开 Tovik"]
                font.pixelSize: [14, 14, 15][page.tier]
                palette.windowText: Ink.ink
                palette.base: Ink.card
                palette.text: Ink.ink
                checked: Setup.login
                onToggled: Setup.login = checked
            }
            CheckBox {
                objectName: "setup-awake"
                text: Language.texts["防止 Mac 自动睡眠"]
                font.pixelSize: [14, 14, 15][page.tier]
                palette.windowText: Ink.ink
                palette.base: Ink.card
                palette.text: Ink.ink
                checked: Setup.awake
                onToggled: Setup.awake = checked
            }
            Item { Layout.fillWidth: true }
        }

        Item {
            Layout.fillHeight: true
            Layout.minimumHeight: page.m.spacing
        }

        Label {
            objectName: "setup-issue"
            visible: Setup.issue.length > 0
            Layout.leftMargin: 36
            Layout.rightMargin: 36
            Layout.bottomMargin: 8
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: Setup.issue
            color: Ink.orange
        }

        // Footer.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 36
            Layout.rightMargin: 36
            Layout.bottomMargin: 24
            spacing: 14
            InkActionButton {
                objectName: "permission-pair"
                visible: page.onboarding
                secondary: true
                text: "+  " + Language.texts["添加手机配对"]
                ToolTip.visible: hovered
                ToolTip.text: Language.texts["可先配对。完成设置前不会共享屏幕或接受控制。"]
                onClicked: Setup.pair()
            }
            Item { Layout.fillWidth: true }
            AbstractButton {
                id: later
                objectName: "permission-later"
                visible: page.onboarding
                hoverEnabled: true
                Accessible.role: Accessible.Link
                Accessible.name: skipText.text
                ToolTip.visible: hovered
                ToolTip.text: Language.texts["先配对和管理设备，暂不启用远程桌面"]
                onClicked: Setup.later()
                contentItem: Label {
                    id: skipText
                    text: Language.texts["稍后设置，先进入主界面"]
                    color: Ink.inkSoft
                    font.pixelSize: 13
                    font.underline: later.hovered
                }
                background: Item {}
            }
            InkActionButton {
                objectName: "permission-done"
                visible: !page.onboarding
                text: Language.texts["完成"]
                onClicked: Setup.done()
            }
        }
    }
}
