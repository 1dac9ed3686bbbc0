import QtQuick
import QtQuick.Controls

Button {
    objectName: "check-for-updates"
    text: (Host.revision, Host.updates("check"))
    enabled: Host.canCheckForUpdates
    onClicked: Host.checkForUpdates()
}
