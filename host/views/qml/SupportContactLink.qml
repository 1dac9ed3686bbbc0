import QtQuick
import QtQuick.Controls

// The support address: opens a mail to it; its context menu copies it.
LinkLabel {
    id: contact
    objectName: "tovik-email"
    symbol: "✉"
    title: Links.supportAddress
    Accessible.name: Language.texts["联系邮箱"] + " " + Links.supportAddress
    onActivated: Links.open(Links.supportMailURL)

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: copyMenu.popup()
    }
    Menu {
        id: copyMenu
        MenuItem {
            text: Links.copyTitle
            onTriggered: Links.copySupportAddress()
        }
    }
}
