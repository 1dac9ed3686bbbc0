import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The language of the application's texts.
RowLayout {
    spacing: 10
    Label { text: (Host.revision, Host.text("语言")) }
    ComboBox {
        objectName: "settings-language"
        model: Host.languageTitles
        currentIndex: Host.languageIndex
        onActivated: (index) => Host.selectLanguage(index)
        Layout.preferredWidth: 180
    }
}
