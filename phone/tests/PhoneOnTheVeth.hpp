#pragma once
// The phone tests' fixture: a host listening on the veth, before the phone
// runs (HostOnTheVeth).

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HostOnTheVeth.hpp"
#include "platform/events/Events.hpp"
#include "platform/sim/SimInput.hpp"

namespace brimlock::phone::testing {

inline std::string testTag() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The fixture: a host listening on the veth, before the phone runs.
class PhoneOnTheVeth : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!brimlock::testing::NetnsPair::available()) GTEST_SKIP() << "needs root and ip netns";
    place = makePlace();
    if (!place) GTEST_SKIP() << "needs nft and turnserver for the NAT layout";
    ASSERT_TRUE(place->entered) << "could not enter the host's namespace";
    // Views draw offscreen, as where the running host finds no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;  // QApplication keeps a reference to it
    static char name[] = "phone_netns_tests";
    static char* argv[] = {name, nullptr};
    {
      // Qt's VNC platform never frees the screen and server it makes with
      // the application: what the application's construction allocates is
      // left out of the leak check there (our code runs only after it).
      const bool vnc = qEnvironmentVariable("QT_QPA_PLATFORM").startsWith("vnc");
#if defined(__SANITIZE_ADDRESS__)
      if (vnc) __lsan_disable();
#endif
      application = std::make_unique<QApplication>(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
      if (vnc) __lsan_enable();
#endif
      (void)vnc;
    }
    host = std::make_unique<HostOnTheVeth>(*place);
    ASSERT_TRUE(runUntil([&] { return host->listening(); })) << "the local listener did not start";
  }
  void TearDown() override {
    host.reset();
    application.reset();
    place.reset();
  }
  // The namespaces; none skips the test.
  virtual std::unique_ptr<Place> makePlace() { return std::make_unique<Place>(testTag()); }
  host::HostModel& m() { return host->model(); }
  // Opens an invitation on the Mac, as «添加手机配对» does, and gives its code.
  std::string shownCode() {
    if (!m().invitation.get()) m().createInvitation();
    EXPECT_TRUE(runUntil([&] { return m().pairingCode.get().has_value(); }));
    return m().pairingCode.get().value_or("");
  }
  std::string otherCode(const std::string& code) {
    auto other = code;
    other[0] = code[0] == '9' ? '0' : static_cast<char>(code[0] + 1);
    return other;
  }
  std::string macKeyText() { return protocol::base64::encode(m().identity->publicKey()); }
  // What the virtual Mac's event log holds: the input a phone's session posted.
  const std::vector<platform::events::Event>& posted() { return host->mac->state<platform::sim::EventsState>().posted; }
  // Whether it holds an event of `kind` at the point (x, y) of the Mac's main display.
  bool postedAt(std::uint32_t kind, double x, double y) {
    return std::ranges::any_of(posted(), [&](const platform::events::Event& e) {
      return e.type == kind && std::abs(e.location.x - x) < 2 && std::abs(e.location.y - y) < 2;
    });
  }
  // Where the virtual Mac's window `name` lies in its window list, front to
  // back; none while no such window is open.
  std::optional<std::size_t> depthOf(std::string_view name) {
    const auto& windows = host->mac->windows;
    const auto found = std::ranges::find(windows, name, &platform::sim::Window::name);
    if (found == windows.end()) return std::nullopt;
    return static_cast<std::size_t>(found - windows.begin());
  }
  // The name of the virtual Mac's front app, empty while none is in front.
  std::string frontApp() {
    const auto pid = host->mac->frontmostPid;
    const auto* app = pid ? host->mac->app(*pid) : nullptr;
    return app ? app->name : std::string();
  }
  // The text typed so far, one key pair a character.
  std::u16string typed() {
    std::u16string text;
    for (const auto& e : posted())
      if (e.type == platform::events::type::keyDown && !e.unicode.empty()) text += e.unicode;
    return text;
  }

  std::unique_ptr<Place> place;
  std::unique_ptr<QApplication> application;
  std::unique_ptr<HostOnTheVeth> host;
};

}  // namespace brimlock::phone::testing
