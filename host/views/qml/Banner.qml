import QtQuick
import QtQuick.Layouts

// A tinted notice: symbol, text that wraps, and an optional control at its end.
Rectangle {
    id: banner
    property color tint: Ink.orange
    property string symbol
    property string text
    default property alias accessory: trailing.data
    readonly property bool desktop: PanelScale.desktop

    implicitHeight: row.implicitHeight + 14
    implicitWidth: row.implicitWidth + 20
    radius: 8
    color: Qt.alpha(tint, 0.08)
    border.width: 0.5
    border.color: Qt.alpha(tint, 0.4)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 7
        anchors.bottomMargin: 7
        spacing: 8
        InkSymbol {
            name: banner.symbol
            color: banner.tint
            Layout.preferredWidth: 13
            Layout.preferredHeight: 13
        }
        Text {
            objectName: "banner-text"
            text: banner.text
            wrapMode: Text.Wrap
            color: Ink.ink
            font.pixelSize: banner.desktop ? PanelScale.step(14, 14, 15) : 11.5
            Layout.fillWidth: true
        }
        Item {
            id: trailing
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            Layout.leftMargin: 4
        }
    }
}
