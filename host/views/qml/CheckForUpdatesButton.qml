import QtQuick.Controls

Button {
    objectName: "check-for-updates"
    text: Updates.texts.check
    enabled: Updates.canCheck
    onClicked: Updates.checkNow()
}
