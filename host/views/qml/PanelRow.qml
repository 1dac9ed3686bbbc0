import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// An expandable row of a box: tile, title over subtitle, an optional chevron
// and a trailing control; the detail shows below while expanded. With a
// toggle, a click anywhere on the header (or on the chevron) calls it once.
Column {
    id: row
    property string symbol
    property bool active: false
    property bool warns: false
    property string title
    property string subtitle
    property bool monospaced: false
    property bool expanded: false
    // A row that toggles shows a chevron and sends toggle() on a click of its
    // header or chevron; one that does not ignores clicks.
    property bool togglable: false
    signal toggle()
    property Component accessory: null
    property Component detail: null
    readonly property bool desktop: PanelScale.desktop
    readonly property bool toggles: togglable

    function click() {
        if (toggles)
            toggle()
    }

    spacing: 0

    Item {
        objectName: "row-header"
        width: row.width
        implicitWidth: header.implicitWidth + 2 * header.anchors.leftMargin
        implicitHeight: header.implicitHeight + 2 * (row.desktop ? 12 : 8)

        // Under the header's parts: the chevron and the accessory keep their own clicks.
        MouseArea {
            anchors.fill: parent
            enabled: row.toggles
            onClicked: row.click()
        }

        RowLayout {
            id: header
            anchors.fill: parent
            anchors.leftMargin: row.desktop ? 16 : 12
            anchors.rightMargin: row.desktop ? 16 : 12
            spacing: 10
            IconTile {
                symbol: row.symbol
                active: row.active
                warns: row.warns
            }
            ColumnLayout {
                spacing: 1
                Layout.fillWidth: true
                Text {
                    text: row.title
                    color: Ink.ink
                    font.pixelSize: row.desktop ? PanelScale.step(15, 15, 16) : 12.5
                    font.weight: row.desktop ? Font.Medium : Font.Normal
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Text {
                    visible: row.subtitle.length > 0
                    text: row.subtitle
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    color: row.warns ? Ink.orange : Ink.inkSoft
                    font.family: row.monospaced ? "monospace" : font.family
                    font.pixelSize: row.monospaced ? (row.desktop ? 14 : 11) : row.desktop ? PanelScale.step(14, 14, 15) : 11
                    Layout.fillWidth: true
                }
            }
            AbstractButton {
                objectName: "row-chevron"
                visible: row.toggles
                implicitWidth: 18
                implicitHeight: 18
                ToolTip.text: Language.texts[row.expanded ? "收起" : "展开"] ?? ""
                ToolTip.visible: hovered
                hoverEnabled: true
                onClicked: row.click()
                contentItem: InkSymbol {
                    name: "chevron.right"
                    color: Ink.inkSoft
                    rotation: row.expanded ? 90 : 0
                }
            }
            Loader {
                sourceComponent: row.accessory
            }
        }
    }
    // The detail opens and closes over 0.18 s, growing and fading in
    // together; a detail that grows while open follows at once. Closed, it
    // is unloaded.
    Item {
        id: detailBox
        objectName: "row-detail"
        readonly property bool open: row.expanded && row.detail !== null
        // How far open, 0 to 1; only this eases.
        property real openness: open ? 1 : 0
        Behavior on openness {
            enabled: !Ink.reduceMotion
            NumberAnimation { duration: 180; easing.type: Easing.InOutQuad }
        }
        x: row.desktop ? 60 : 48
        width: row.width - x - 12
        height: (detailLoader.implicitHeight + 10) * openness
        opacity: openness
        visible: open || openness > 0
        clip: true
        Loader {
            id: detailLoader
            width: parent.width
            active: detailBox.open || detailBox.openness > 0
            sourceComponent: row.detail
        }
    }
}
