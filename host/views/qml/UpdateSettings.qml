import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The update settings: the version, the check command and the two switches
// (which spring back when the updater did not take the change), or the note
// of an edition without updates.
ColumnLayout {
    spacing: 10
    function u(key) { Host.revision; return Host.updates(key) }

    RowLayout {
        Layout.fillWidth: true
        Label { text: Host.versionLabel }
        Item { Layout.fillWidth: true }
        CheckForUpdatesButton { visible: Host.updatesAvailable }
    }
    Switch {
        visible: Host.updatesAvailable
        text: u("checks")
        checked: Host.updateChecks
        onToggled: { Host.setUpdateChecks(checked); checked = Qt.binding(() => Host.updateChecks) }
    }
    Switch {
        visible: Host.updatesAvailable
        enabled: Host.updateChecks
        text: u("downloads")
        checked: Host.updateDownloads
        onToggled: { Host.setUpdateDownloads(checked); checked = Qt.binding(() => Host.updateDownloads) }
    }
    Label {
        Layout.fillWidth: true
        text: Host.updatesAvailable ? (Host.busy ? u("busy") : u("idle")) : u("personal")
        wrapMode: Text.Wrap
        font.pixelSize: 12
        opacity: 0.7
    }
}
