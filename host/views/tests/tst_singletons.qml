import QtQuick
import QtTest
import Tovik.Host

// Quick Test's own engine reaches the host's model through the engine the
// setup attached: the singletons read the setup's model (its paired phones),
// and a change made through one reaches the others.
TestCase {
    name: "Singletons"

    function test_the_model_behind_the_singletons() {
        verify(Panel !== null && Devices !== null)
        compare(Panel.productName, "Tovik")
        compare(Devices.list[0].key, "k1")
        compare(Devices.list[0].name, "Anna 的 iPhone")
        verify((Language.texts["展开"] ?? "").length > 0, "the texts of the selected language")
        Devices.toggleInvitation()
        tryVerify(() => Panel.pairingOpen)
        Devices.toggleInvitation()
        tryVerify(() => !Panel.pairingOpen)
    }
}
