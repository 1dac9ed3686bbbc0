// The built host as a new user meets it, on Qt's VNC platform: tovik-host
// runs in a network namespace of its own with its own D-Bus and
// avahi-daemon and a HOME of its own; our RFB client (brimlock-vnc) clicks
// «添加手机配对» where the offscreen layout of the same window puts it, and
// zbarimg reads the invitation's JSON off the screen; a second click takes
// the code away again.

#include <gtest/gtest.h>

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <format>
#include <optional>
#include <string>
#include <thread>

#include "HostWorld.hpp"
#include "OffscreenApplication.hpp"
#include "host/views/BrimlockHost.hpp"
#include "platform/runtime/QtRuntime.hpp"
#include "protocol/Json.hpp"
#include "session/Invitation.hpp"
#include "testing/BonjourDaemons.hpp"
#include "testing/NetnsPair.hpp"

namespace brimlock::host {
namespace {

using namespace std::chrono_literals;
using brimlock::testing::BonjourDaemons;
using brimlock::testing::NetnsPair;

constexpr int vncPort = 5931;
// Where -qwindowgeometry puts the main window on the 1280 x 800 screen.
constexpr int windowX = 120, windowY = 80;

QQuickItem* shownNamed(QQuickItem* root, const QString& name) {
  if (root->objectName() == name && root->isVisible()) return root;
  for (auto* child : root->childItems())
    if (auto* found = shownNamed(child, name)) return found;
  return nullptr;
}

// The centre of the shown item `name` in the main window as the offscreen
// platform lays it out, for a host that has just started.
std::optional<QPoint> offscreenCentre(const char* name) {
  testing::OffscreenApplication qt;
  testing::HostWorld world;
  platform::QtRuntime runtime;
  HostPlatform platform = world.platformWith(runtime, world.bundle);
  sim::SimNeighbours neighbours{world.keychain, world.defaults};
  neighbours.listeners.reportReady = true;
  world.defaults.set("brimlock.host.panelLayout.v2", true);  // the offscreen screen is smaller than the window
  std::optional<QPoint> centre;
  {
    BrimlockHost shell(platform, neighbours.neighbours());
    shell.showScenes();
    if (auto* main = shell.mainWindow(); main && QTest::qWaitForWindowExposed(main)) {
      QTest::qWait(200);
      if (auto* item = shownNamed(main->contentItem(), QString::fromLatin1(name)))
        centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
  }
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  return centre;
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Screen {
 public:
  Screen(const NetnsPair& pair, std::string folder) : pair_(pair), folder_(std::move(folder)) {}

  // The screen as PNG in a new file; none when the server did not answer.
  std::optional<std::string> snapshot() {
    const auto file = std::format("{}/screen-{}.png", folder_, shots_++);
    if (run(std::format("ip netns exec {} {} --port {} --timeout 10 snapshot {}", pair_.name_a(), BRIMLOCK_VNC_EXE,
                        vncPort, file)) != 0)
      return std::nullopt;
    return file;
  }
  bool click(QPoint at) {
    return run(std::format("ip netns exec {} {} --port {} --timeout 10 click {} {}", pair_.name_a(), BRIMLOCK_VNC_EXE,
                           vncPort, at.x(), at.y())) == 0;
  }
  // What zbarimg reads off a new snapshot: the code's text, or empty.
  std::string code() {
    const auto file = snapshot();
    if (!file) return {};
    return BonjourDaemons::output("zbarimg -q --raw -Sdisable -Sqrcode.enable " + *file + " 2>/dev/null");
  }
  // Polls new snapshots until `done` holds for one, up to `limit`.
  template <class F>
  bool until(F done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(500ms);
    }
    return false;
  }

 private:
  const NetnsPair& pair_;
  std::string folder_;
  int shots_ = 0;
};

TEST(PanelOverVnc, AddingAPhoneShowsTheInvitationsCodeAndASecondClickTakesItAway) {
  if (!BonjourDaemons::available("zbarimg")) GTEST_SKIP() << "needs root, ip netns, avahi-daemon, dbus and zbarimg";
  const auto button = offscreenCentre("pairing-button");
  ASSERT_TRUE(button) << "the offscreen layout shows no «添加手机配对»";
  const QPoint click(windowX + button->x(), windowY + button->y());

  NetnsPair pair("panelvnc");
  ASSERT_TRUE(pair.ok());
  BonjourDaemons daemons(pair);
  ASSERT_TRUE(daemons.ok()) << daemons.problem();

  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const auto homePath = home.path().toStdString();
  ASSERT_TRUE(pair.spawn_in_a(
      {"env", "HOME=" + homePath, "XDG_CONFIG_HOME=" + homePath + "/config", "XDG_DATA_HOME=" + homePath + "/data",
       "XCTestConfigurationFilePath=", std::format("QT_QPA_PLATFORM=vnc:size=1280x800:port={}", vncPort),
       "LSAN_OPTIONS=detect_leaks=0", TOVIK_HOST_EXE, "-qwindowgeometry",
       std::format("832x570+{}+{}", windowX, windowY)}));
  const auto shots = std::string(SCREENSHOT_DIR) + "/panel-over-vnc";
  QDir().mkpath(QString::fromStdString(shots));
  Screen screen(pair, shots);

  // The host is up once its window is drawn; no code is shown yet.
  ASSERT_TRUE(screen.until([&] { return screen.snapshot().has_value(); }, 120s)) << "the VNC server never answered";
  std::this_thread::sleep_for(3s);  // the first frames of the panel
  EXPECT_TRUE(screen.code().empty());

  // The click opens an invitation: its JSON is on the screen.
  std::string code;
  ASSERT_TRUE(screen.until(
      [&] {
        if (!screen.click(click)) return false;
        return screen.until(
            [&] {
              code = screen.code();
              return !code.empty();
            },
            20s);
      },
      70s))
      << "no QR code after clicking at " << click.x() << "," << click.y();
  while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
  const auto invitation = protocol::json::decode<session::Invitation>(code);
  ASSERT_TRUE(invitation.has_value()) << code;
  EXPECT_EQ(invitation->hostKey.size(), 32u);
  EXPECT_EQ(invitation->secret.size(), 32u);

  // A second click takes it away.
  ASSERT_TRUE(screen.click(click));
  EXPECT_TRUE(screen.until([&] { return screen.code().empty(); }, 20s)) << "the code stayed";
}

}  // namespace
}  // namespace brimlock::host
