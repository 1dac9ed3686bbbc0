import QtQuick.Controls
import QtQuick.Layouts

// The language of the application's texts.
RowLayout {
    spacing: 10
    Label { text: Language.texts["语言"] }
    ComboBox {
        objectName: "settings-language"
        model: Language.titles
        currentIndex: Language.index
        onActivated: (index) => Language.select(index)
        Layout.preferredWidth: 180
    }
}
