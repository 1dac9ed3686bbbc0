import QtQuick
import QtTest
import Tovik.Host

// A tile's symbol is drawn in its tint, read back from the picture: orange
// when it warns (over active), ink when active, soft ink otherwise; on the
// desktop as on the popover's flat tile.
Item {
    width: 200
    height: 100

    Component {
        id: tileComponent
        IconTile {
            symbol: "exclamationmark.circle.fill"
        }
    }

    TestCase {
        name: "IconTile"
        when: windowShown

        // How many pixels of the picture are (nearly) the colour.
        function pixelsOf(image, item, colour) {
            let count = 0
            for (let y = 0; y < item.height; ++y) {
                for (let x = 0; x < item.width; ++x) {
                    const p = image.pixel(x, y)
                    if (p.a > 0.95 && Math.abs(p.r - colour.r) < 0.03 && Math.abs(p.g - colour.g) < 0.03
                            && Math.abs(p.b - colour.b) < 0.03)
                        ++count
                }
            }
            return count
        }

        function test_tint_data() {
            const rows = []
            for (const desktop of [true, false]) {
                const where = desktop ? "desktop " : "popover "
                rows.push({ tag: where + "plain", desktop: desktop, active: false, warns: false, tint: "inkSoft" })
                rows.push({ tag: where + "active", desktop: desktop, active: true, warns: false, tint: "ink" })
                rows.push({ tag: where + "warns", desktop: desktop, active: false, warns: true, tint: "orange" })
                rows.push({ tag: where + "warns and active", desktop: desktop, active: true, warns: true, tint: "orange" })
            }
            return rows
        }

        function test_tint(data) {
            const tile = createTemporaryObject(tileComponent, parent, { active: data.active, warns: data.warns })
            verify(tile)
            tile.PanelScale.desktop = data.desktop
            compare(tile.implicitWidth, data.desktop ? 34 : 26)
            waitForRendering(tile)
            const image = grabImage(tile)
            const tints = ["ink", "inkSoft", "orange"]
            for (const name of tints) {
                const found = pixelsOf(image, tile, Ink[name])
                if (name === data.tint)
                    verify(found >= 10, name + " drawn in " + found + " pixels")
                else
                    verify(found < 3, name + " also drawn, in " + found + " pixels")
            }
        }
    }
}
