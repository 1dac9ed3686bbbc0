import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The connections tab's card: the Mac's name, its status and its portrait;
// while remote control is not set up, the two permission chips and the
// button that continues the setup.
Rectangle {
    id: hero
    required property PanelFrame frame
    readonly property bool ready: frame.heroReady
    radius: 18
    color: Ink.well
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: hero.width
        spacing: 0

        RowLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.minimumHeight: hero.ready ? 150 : 128
            ColumnLayout {
                spacing: 10
                Layout.leftMargin: 22
                Layout.topMargin: 18
                Layout.bottomMargin: 18
                Layout.fillWidth: true
                StatusPill {
                    objectName: "hero-pill"
                    state: hero.ready ? hero.frame.pillState : "deferred"
                }
                Text {
                    objectName: "hero-name"
                    text: hero.frame.computerName
                    color: Ink.ink
                    font.pixelSize: PanelScale.step(19, 20, 21)
                    font.weight: Font.DemiBold
                    maximumLineCount: 2
                    elide: Text.ElideMiddle
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "status-line"
                    text: Panel.statusText
                    color: Ink.inkSoft
                    font.pixelSize: PanelScale.step(14, 14, 15)
                    maximumLineCount: 3
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            HostPortrait {
                Layout.preferredWidth: 200
                Layout.preferredHeight: hero.ready ? 146 : 122
            }
        }
        Rectangle {
            visible: !hero.ready
            color: Ink.ink
            opacity: 0.65 * 0.15
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            Layout.leftMargin: 22
            Layout.rightMargin: 22
        }
        RowLayout {
            objectName: "hero-chips"
            visible: !hero.ready
            spacing: 12
            Layout.fillWidth: true
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            PermissionChip {
                permission: "accessibility"
                status: hero.frame.accessibilityStatus
            }
            PermissionChip {
                permission: "screen"
                status: hero.frame.screenStatus
            }
            Item { Layout.fillWidth: true }
            ResumeSetupButton { frame: hero.frame }
        }
    }
}
