import QtQuick
import QtQuick.Window

// The "privacy-policy" window; its title follows the selected language.
Window {
    objectName: "privacy-policy"
    title: Privacy.texts["policy.title"]
    width: 530
    height: 610
    minimumWidth: 360
    minimumHeight: 320
    color: palette.window

    PrivacyPolicy {
        anchors.fill: parent
    }
}
