import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The rename editor in place of a phone's name: the draft, with the trusted
// name as placeholder, and «完成». Return or «完成» saves it; Escape drops it.
RowLayout {
    id: editor
    required property var phone
    required property DeviceEdits edits
    readonly property bool desktop: PanelScale.desktop
    spacing: 6
    // The field starts from the draft each time the editor shows.
    onVisibleChanged: {
        if (visible) {
            field.text = editor.edits.draft
            field.forceActiveFocus()
        }
    }

    TextField {
        id: field
        objectName: "device-rename-field"
        placeholderText: editor.phone.trustedName
        font.pixelSize: editor.desktop ? 14 : 11.5
        Layout.fillWidth: true
        onTextEdited: editor.edits.draft = text
        onAccepted: editor.edits.commitRename(editor.phone.key)
        Keys.onEscapePressed: editor.edits.cancelRename()
    }
    Button {
        objectName: "device-rename-done"
        text: Language.texts["完成"] ?? ""
        font.pixelSize: editor.desktop ? 14 : 11.5
        onClicked: editor.edits.commitRename(editor.phone.key)
    }
}
