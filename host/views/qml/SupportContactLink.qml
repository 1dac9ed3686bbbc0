import QtQuick
import QtQuick.Controls

// The support address: opens a mail to it; its context menu copies it.
LinkLabel {
    id: contact
    objectName: "tovik-email"
    symbol: "✉"
    title: Host.supportAddress
    Accessible.name: (Host.revision, Host.text("联系邮箱")) + " " + Host.supportAddress
    onActivated: Host.open(Host.supportMailURL)

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: copyMenu.popup()
    }
    Menu {
        id: copyMenu
        MenuItem {
            text: (Host.revision, Host.text("复制 %1$@", [Host.supportAddress]))
            onTriggered: Host.copySupportAddress()
        }
    }
}
