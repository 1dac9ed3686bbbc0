import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The guide's card beside System Settings: the permission's title and
// instruction, a way back, and for the two required permissions the
// application to drag into the Settings list (or to show in Finder).
Rectangle {
    id: hint
    property string permission
    property bool hoveringDrag: false
    signal skip()
    readonly property bool required: Setup.isRequired(permission)
    readonly property color accent: Ink.adaptive(0x075DC4, 0x80BCFF, Ink.colorScheme)
    implicitWidth: 430
    implicitHeight: content.implicitHeight + 32
    radius: 14
    color: Ink.paper
    border.width: 0.75
    border.color: Qt.alpha(Ink.ink, 0.12)

    ColumnLayout {
        id: content
        x: 20
        y: 16
        width: hint.width - 40
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Label {
                objectName: "guide-title"
                text: Setup.guideTitle(hint.permission)
                color: Ink.ink
                font.pixelSize: 16
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "guide-back"
                text: Language.texts["返回"]
                ToolTip.visible: hovered
                ToolTip.text: Language.texts["返回 Tovik 的权限设置"]
                onClicked: hint.skip()
            }
        }
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 6
            text: Setup.instructionsOf(hint.permission)
            wrapMode: Text.Wrap
            lineHeight: 1.2
            color: Ink.ink
            font.pixelSize: 14
        }
        Rectangle {
            visible: hint.required
            Layout.fillWidth: true
            Layout.topMargin: 13
            Layout.bottomMargin: 13
            Layout.preferredHeight: 1
            color: Qt.alpha(Ink.ink, 0.12)
            opacity: 0.65
        }
        RowLayout {
            visible: hint.required
            Layout.fillWidth: true
            spacing: 12

            Item {
                id: tile
                objectName: "guide-drag"
                implicitWidth: tileRow.implicitWidth + 17
                implicitHeight: tileRow.implicitHeight + 12
                Accessible.ignored: true
                HoverHandler { onHoveredChanged: hint.hoveringDrag = hovered }
                ToolTip.visible: hint.hoveringDrag
                ToolTip.text: Language.texts["按住此处，将 Tovik 拖入系统设置的应用列表"]
                Rectangle {
                    anchors.fill: parent
                    radius: 11
                    color: Qt.alpha(hint.accent, hint.hoveringDrag ? 0.18 : 0.09)
                }
                Canvas {
                    id: dashes
                    anchors.fill: parent
                    property color stroke: Qt.alpha(hint.accent, hint.hoveringDrag ? 1 : 0.7)
                    onStrokeChanged: requestPaint()
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        ctx.strokeStyle = stroke
                        ctx.lineWidth = 1.5
                        ctx.setLineDash([4 / 1.5, 3 / 1.5])
                        ctx.beginPath()
                        ctx.roundedRect(0.75, 0.75, width - 1.5, height - 1.5, 10.25, 10.25)
                        ctx.stroke()
                    }
                }
                RowLayout {
                    id: tileRow
                    x: 6
                    y: 6
                    spacing: 6
                    TovikLogo { size: 36 }
                    InkSymbol {
                        Layout.preferredWidth: 14
                        Layout.preferredHeight: 14
                        name: "arrow.up.and.down.and.arrow.left.and.right"
                        color: hint.accent
                    }
                    Label {
                        text: Language.texts["拖动我"]
                        color: hint.accent
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                }
                HostAppDrag {
                    anchors.fill: parent
                    fileUrl: Setup.appUrl()
                    Accessible.role: Accessible.Graphic
                    Accessible.name: Language.texts["Tovik，拖入系统设置的应用列表"]
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    Layout.fillWidth: true
                    text: Language.texts["列表里没有 Tovik？"]
                    color: Ink.ink
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
                Label {
                    Layout.fillWidth: true
                    text: Language.texts["把左侧图标拖入列表。"]
                    color: Ink.inkSoft
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: 13
                }
                AbstractButton {
                    id: finder
                    objectName: "guide-reveal"
                    implicitHeight: Math.max(28, finderRow.implicitHeight)
                    implicitWidth: finderRow.implicitWidth
                    hoverEnabled: true
                    Accessible.role: Accessible.Link
                    Accessible.name: Language.texts["在访达中显示"]
                    ToolTip.visible: hovered
                    ToolTip.text: Language.texts["在访达中显示 Tovik"]
                    onClicked: Setup.reveal()
                    background: Item {}
                    contentItem: RowLayout {
                        id: finderRow
                        spacing: 5
                        InkSymbol {
                            Layout.preferredWidth: 13
                            Layout.preferredHeight: 13
                            name: "folder"
                            color: Ink.inkSoft
                        }
                        Label {
                            text: Language.texts["在访达中显示"]
                            color: Ink.inkSoft
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            font.underline: finder.hovered
                        }
                    }
                }
            }
        }
    }
}
