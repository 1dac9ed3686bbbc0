import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A settings row with a switch: the title over its subtitle, the switch at
// the end (its label is the title).
Item {
    id: row
    property string title
    property string subtitle
    property bool checked: false
    signal toggled(bool on)
    readonly property bool desktop: PanelScale.desktop
    implicitHeight: line.implicitHeight + 2 * (desktop ? 12 : 9)

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: row.desktop ? 16 : 12
        anchors.rightMargin: row.desktop ? 16 : 12
        spacing: 10
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Text {
                text: row.title
                color: Ink.ink
                font.pixelSize: row.desktop ? PanelScale.step(15, 15, 16) : 12.5
                font.weight: row.desktop ? Font.Medium : Font.Normal
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
            Text {
                text: row.subtitle
                color: Ink.inkSoft
                font.pixelSize: row.desktop ? PanelScale.step(14, 14, 15) : 11
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Switch {
            objectName: row.objectName + "-switch"
            checked: row.checked
            Accessible.name: row.title
            scale: row.desktop ? 1 : 0.75
            onToggled: {
                row.toggled(checked)
                checked = Qt.binding(() => row.checked)
            }
        }
    }
}
