import QtQuick

// The host's status capsule: a dot and the state's text.
Rectangle {
    id: pill
    // starting, deferred, ready, connecting, asking, sharing
    property string state: "starting"
    readonly property bool desktop: PanelScale.desktop
    readonly property var looks: ({
        "starting": ["gray", "启动中"],
        "deferred": ["orange", "远控待设置"],
        "ready": ["ink", "等待连接"],
        "connecting": ["orange", "连接中"],
        "asking": ["orange", "等你确认"],
        "sharing": ["ink", "共享中"]
    })
    readonly property var look: looks[state] ?? looks["starting"]
    readonly property color dot: look[0] === "orange" ? Ink.orange : look[0] === "ink" ? Ink.ink : "#8E8E93"
    readonly property string label: Language.texts[look[1]] ?? look[1]

    implicitWidth: content.implicitWidth + 16
    implicitHeight: content.implicitHeight + 6
    radius: height / 2
    color: Qt.alpha(Ink.inkSoft, 0.12)
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 5
        Rectangle {
            objectName: "pill-dot"
            width: 7
            height: 7
            radius: 3.5
            color: pill.dot
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "pill-text"
            text: pill.label
            color: Ink.inkSoft
            font.pixelSize: pill.desktop ? PanelScale.step(14, 14, 15) : 11
            font.weight: pill.desktop ? Font.Normal : Font.Medium
        }
    }
}
