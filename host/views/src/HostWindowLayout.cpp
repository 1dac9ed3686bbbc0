#include "HostWindowLayout.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <format>

#include "platform/defaults/UserDefaults.hpp"
#include "platform/system/System.hpp"

namespace brimlock::host {

namespace windowlayout {

namespace {
// The one place where Qt's downward y meets the Mac's upward y: the same
// rectangle seen from the other side of the screen. Its own inverse.
QRectF flipped(const QRectF& rect, int screenHeight) {
  return QRectF(rect.x(), screenHeight - rect.y() - rect.height(), rect.width(), rect.height());
}
}  // namespace

QRect migratedFrame(const QRect& frame, const QRect& available, int screenHeight) {
  const QRectF window = flipped(QRectF(frame), screenHeight);
  const QRectF area = flipped(QRectF(available), screenHeight);
  double x = std::round(window.center().x() - width / 2.0);
  x = std::max(std::min(x, area.right() - width), area.left());
  double y = std::round(window.center().y() - height / 2.0);
  y = std::max(std::min(y, area.bottom() - height), area.top());  // the Mac's top edge is the larger y
  return flipped(QRectF(x, y, width, height), screenHeight).toRect();
}

}  // namespace windowlayout

namespace {

QWindow* hostWindow() {
  for (auto* window : QGuiApplication::topLevelWindows())
    if (window->isVisible() &&
        (window->objectName() == QStringLiteral("host") || window->title() == QStringLiteral("Tovik")))
      return window;
  return nullptr;
}

}  // namespace

QCoro::Task<void> migrateHostWindowLayout(platform::Runtime& runtime, platform::defaults::UserDefaults& defaults,
                                          const platform::system::System& system, platform::CancelToken token) {
  if (defaults.boolean(windowlayout::doneKey)) co_return;
  if (system.environment("XCTestConfigurationFilePath")) co_return;
  for (int attempt = 0; attempt < 30; ++attempt) {
    if (!co_await runtime.sleep(platform::seconds(0.1), token)) co_return;
    auto* window = hostWindow();
    if (!window || !window->screen()) continue;
    if (window->visibility() == QWindow::FullScreen) co_return;
    const auto* screen = window->screen();
    const QRect available = screen->availableGeometry();
    // Qt gives screens in one virtual desktop: flip about the screen's own top and bottom.
    const QRect screenArea = screen->geometry();
    QRect wanted = windowlayout::migratedFrame(window->geometry().translated(0, -screenArea.top()),
                                               available.translated(0, -screenArea.top()), screenArea.height())
                       .translated(0, screenArea.top());
    // Kept to the screen, as the window system would: a short screen shortens the window.
    wanted = wanted.intersected(available);
    window->setGeometry(wanted);
    if (window->geometry().size() == QSize(windowlayout::width, windowlayout::height)) {
      const auto frame = window->geometry();
      defaults.set(windowlayout::frameKey,
                   std::format("{} {} {} {}", frame.x(), frame.y(), frame.width(), frame.height()));
      defaults.set(windowlayout::doneKey, true);
    }
    co_return;
  }
}

}  // namespace brimlock::host
