import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The privacy policy: the heading with the link to the online copy, five
// sections and the contact, at most 600 points wide, centred, selectable.
ScrollView {
    id: scroll
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    contentWidth: availableWidth

    ColumnLayout {
        width: Math.min(600, scroll.availableWidth - 44)
        x: (scroll.availableWidth - width) / 2
        y: 22
        spacing: 22

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Label {
                text: Panel.productName
                font.pixelSize: 28
                font.bold: true
                Accessible.role: Accessible.Heading
            }
            Label {
                text: Privacy.texts["policy.updated"]
                font.pixelSize: 13
                opacity: 0.65
            }
            LinkLabel {
                objectName: "tovik-privacy-web"
                Layout.topMargin: 6
                symbol: "↗"
                title: Language.texts["在线隐私政策"]
                onActivated: Links.open(Links.onlinePolicyURL)
            }
        }

        Repeater {
            model: Privacy.sections
            ColumnLayout {
                id: section
                required property string modelData
                spacing: 7
                Layout.fillWidth: true
                Label {
                    text: Privacy.texts[section.modelData + ".title"]
                    font.pixelSize: 16
                    font.bold: true
                    Accessible.role: Accessible.Heading
                }
                TextEdit {
                    Layout.fillWidth: true
                    text: Privacy.texts[section.modelData + ".body"]
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: palette.text
                    font.pixelSize: 14
                }
            }
        }

        ColumnLayout {
            spacing: 8
            Layout.bottomMargin: 22
            Label {
                text: Language.texts["联系邮箱"]
                font.pixelSize: 16
                font.bold: true
                Accessible.role: Accessible.Heading
            }
            SupportContactLink {}
        }
    }
}
