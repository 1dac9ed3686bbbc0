import QtQuick
import QtTest
import Tovik.Host

// A row toggles once for a click on its header or on its chevron; a row
// without a toggle shows no chevron and ignores clicks; its detail opens
// and closes over 0.18 s.
Item {
    width: 420
    height: 200

    Component {
        id: detailComponent
        Rectangle {
            implicitWidth: 200
            implicitHeight: 80
            color: "gray"
        }
    }

    Component {
        id: rowComponent
        PanelRow {
            width: 400
            symbol: "wifi"
            title: "局域网"
            subtitle: "192.168.1.20"
        }
    }

    SignalSpy {
        id: toggles
        signalName: "toggle"
    }

    TestCase {
        name: "Row"
        when: windowShown

        function makeRow(togglable, desktop) {
            const row = createTemporaryObject(rowComponent, parent, { togglable: togglable })
            verify(row)
            row.PanelScale.desktop = desktop
            toggles.clear()
            toggles.target = row
            waitForRendering(row)
            return row
        }

        function test_clicks_data() {
            return [
                { tag: "desktop", desktop: true },
                { tag: "popover", desktop: false }
            ]
        }

        function test_clicks(data) {
            const row = makeRow(true, data.desktop)
            const header = findChild(row, "row-header")
            const chevron = findChild(row, "row-chevron")
            verify(header && chevron)
            verify(chevron.visible)
            // The header's empty middle, away from the tile and the chevron.
            mouseClick(header, header.width / 2, header.height / 2)
            compare(toggles.count, 1)
            mouseClick(chevron)
            compare(toggles.count, 2, "the chevron's click is not also the header's")
        }

        function test_without_a_toggle() {
            const row = makeRow(false, true)
            const header = findChild(row, "row-header")
            const chevron = findChild(row, "row-chevron")
            verify(!chevron.visible)
            mouseClick(header, header.width / 2, header.height / 2)
            mouseClick(header, header.width - 20, header.height / 2)
            compare(toggles.count, 0)
        }

        function test_the_detail_eases_open_and_shut() {
            const row = makeRow(true, true)
            row.detail = detailComponent
            const detail = findChild(row, "row-detail")
            compare(detail.height, 0)
            row.expanded = true
            verify(detail.visible, "shown from the start of the opening")
            wait(60)
            verify(detail.height > 0 && detail.height < 90, "under way: " + detail.height)
            tryCompare(detail, "height", 90, 400)
            compare(detail.opacity, 1)
            row.expanded = false
            wait(60)
            verify(detail.visible && detail.height > 0, "still closing: " + detail.height)
            tryCompare(detail, "visible", false, 400)
        }
    }
}
