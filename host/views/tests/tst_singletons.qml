import QtQuick
import QtTest
import Tovik.Host

// Quick Test's own engine reaches the host's model through the engine the
// setup attached: the singletons read the model, and its change reaches them.
TestCase {
    name: "Singletons"

    function test_the_model_behind_the_singletons() {
        verify(Panel !== null)
        compare(Panel.productName, "Tovik")
        compare(Panel.statusText, "由测试设置的状态")
        verify((Language.texts["展开"] ?? "").length > 0, "the texts of the selected language")
    }
}
