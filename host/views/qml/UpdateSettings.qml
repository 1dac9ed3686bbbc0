import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The update settings: the version, the check command and the two switches
// (which spring back when the updater did not take the change), or the note
// of an edition without updates.
ColumnLayout {
    spacing: 10

    RowLayout {
        Layout.fillWidth: true
        Label { text: Updates.versionLabel }
        Item { Layout.fillWidth: true }
        CheckForUpdatesButton { visible: Updates.available }
    }
    Switch {
        visible: Updates.available
        text: Updates.texts.checks
        checked: Updates.checks
        onToggled: { Updates.setChecks(checked); checked = Qt.binding(() => Updates.checks) }
    }
    Switch {
        visible: Updates.available
        enabled: Updates.checks
        text: Updates.texts.downloads
        checked: Updates.downloads
        onToggled: { Updates.setDownloads(checked); checked = Qt.binding(() => Updates.downloads) }
    }
    Label {
        Layout.fillWidth: true
        text: Updates.available ? (Updates.busy ? Updates.texts.busy : Updates.texts.idle) : Updates.texts.personal
        wrapMode: Text.Wrap
        font.pixelSize: 12
        opacity: 0.7
    }
}
