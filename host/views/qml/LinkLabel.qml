import QtQuick
import QtQuick.Controls

// A link: a symbol and a title, opening its target when clicked.
AbstractButton {
    id: link
    property string symbol
    property string title
    signal activated()
    hoverEnabled: true
    implicitWidth: content.implicitWidth
    implicitHeight: content.implicitHeight
    Accessible.role: Accessible.Link
    Accessible.name: title
    onClicked: activated()

    contentItem: Row {
        id: content
        spacing: 5
        Label { text: link.symbol; color: palette.link }
        Label {
            text: link.title
            color: palette.link
            font.underline: link.hovered
        }
    }
    background: Item {}
}
