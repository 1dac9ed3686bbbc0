import QtQuick
import QtTest
import Tovik.Host

// Renaming and revoking in the devices list by real input: a double click on
// a name opens the editor there and moves it from another phone; Escape
// saves nothing; Return saves at most 40 characters; spaces or the phone's
// own name remove the nickname. The grant picker stores the grant chosen.
// The more menu's «撤销配对…» asks first, and
// its confirmation removes the phone.
Item {
    width: 420
    height: 400

    Component {
        id: tabComponent
        DevicesTab {
            width: 400
        }
    }

    TestCase {
        name: "DevicesList"
        when: windowShown

        function editorOf(tab, key) {
            return findChild(findChild(tab, "device-row:" + key), "device-rename-field")
        }

        function makeTab() {
            const tab = createTemporaryObject(tabComponent, parent)
            verify(tab)
            tab.PanelScale.desktop = false
            waitForRendering(tab)
            verify(findChild(tab, "device-row:k1") && findChild(tab, "device-row:k2"))
            return tab
        }

        function test_rename() {
            const tab = makeTab()
            mouseDoubleClickSequence(findChild(tab, "device-name:k1"))
            tryVerify(() => editorOf(tab, "k1").visible)
            compare(editorOf(tab, "k1").text, "Anna 的 iPhone")
            mouseDoubleClickSequence(findChild(tab, "device-name:k2"))
            tryVerify(() => editorOf(tab, "k2").visible)
            verify(!editorOf(tab, "k1").visible, "the editor moved")
            verify(editorOf(tab, "k2").activeFocus)
            keyClick(Qt.Key_End)
            keyClick("x")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !editorOf(tab, "k2").visible)
            compare(Devices.displayName("k2"), "Bob", "Escape saves nothing")

            wait(Qt.styleHints.mouseDoubleClickInterval + 50)
            mouseDoubleClickSequence(findChild(tab, "device-name:k1"))
            tryVerify(() => editorOf(tab, "k1").activeFocus)
            editorOf(tab, "k1").selectAll()
            for (let i = 0; i < 50; ++i)
                keyClick("y")
            keyClick(Qt.Key_Return)
            tryCompare(Devices, "count", 3)
            tryVerify(() => Devices.displayName("k1") === "y".repeat(40))

            for (const typed of ["   ", "Anna 的 iPhone"]) {
                Devices.rename("k1", "Temp")
                tryVerify(() => findChild(tab, "device-name:k1").text === "Temp")
                // Apart from the last click, so the two are not taken as one gesture.
                wait(Qt.styleHints.mouseDoubleClickInterval + 50)
                mouseDoubleClickSequence(findChild(tab, "device-name:k1"))
                tryVerify(() => editorOf(tab, "k1").activeFocus)
                editorOf(tab, "k1").text = typed
                editorOf(tab, "k1").textEdited()
                keyClick(Qt.Key_Return)
                tryVerify(() => !Devices.list[0].hasNickname, 1000, typed)
                compare(Devices.displayName("k1"), "Anna 的 iPhone")
            }
        }

        function test_revoke() {
            const tab = makeTab()
            const more = findChild(tab, "device-more:k3")
            verify(more && more.enabled)
            mouseClick(more)
            const item = findChild(more, "device-revoke")
            verify(item, "the menu's revoke item")
            tryVerify(() => item.visible && item.width > 0)
            mouseClick(item)
            const row = findChild(tab, "device-row:k3")
            tryVerify(() => findChild(row, "device-revoke-confirm").visible)
            verify(!findChild(tab, "device-more:k1").enabled, "every more menu waits while the confirmation is open")
            mouseClick(findChild(row, "device-revoke-cancel"))
            tryVerify(() => findChild(tab, "device-more:k1").enabled)
            compare(Devices.count, 3, "cancel keeps the phone")

            mouseClick(more)
            tryVerify(() => item.visible && item.width > 0)
            mouseClick(item)
            tryVerify(() => findChild(row, "device-revoke-confirm").visible)
            mouseClick(findChild(row, "device-revoke-confirm"))
            tryCompare(Devices, "count", 2)
            verify(!findChild(tab, "device-row:k3"))
        }

        function test_grant() {
            const tab = makeTab()
            const picker = findChild(tab, "device-grant:k2")
            verify(picker && picker.enabled)
            compare(Devices.list[1].grant, "ask")
            mouseClick(picker)
            const option = findChild(picker, "device-grant-option:control")
            verify(option, "the picker's control option")
            tryVerify(() => option.visible && option.width > 0)
            mouseClick(option)
            tryVerify(() => Devices.list[1].grant === "control")
            Devices.setGrant("k2", "ask")
            tryVerify(() => Devices.list[1].grant === "ask")
        }
    }
}
