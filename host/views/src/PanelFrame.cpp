/*
 * Turns the model's state and the permission probes into the strings and flags one panel shows.
 * bind attaches the frame to the engine once; after that, model and language notices reach refresh
 * through schedule, while the ticker and the tab and desktop setters call it directly. refresh
 * first lets an appearing invitation or a closing setup page switch the tab, then computes the
 * values for that tab. The commands act on the model or the engine and leave the shown values to
 * refresh.
 */
#include "PanelFrame.hpp"

#include <QLocale>
#include <QQmlEngine>

#include "HostWindowLayout.hpp"
#include "ViewEngine.hpp"
#include "host/HostModel.hpp"
#include "host/onboarding/HostPermissions.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

const char* statusName(HostPermissions::Status status) {
  switch (status) {
    case HostPermissions::Status::granted: return "granted";
    case HostPermissions::Status::needsRelaunch: return "needsRelaunch";
    case HostPermissions::Status::missing: break;
  }
  return "missing";
}

// Xcode's test runner sets this variable; onTick then leaves a deferred setup alone.
bool underTestRunner(const HostModel& model) {
  return model.platform().system.environment("XCTestConfigurationFilePath").has_value();
}

}  // namespace

PanelFrame::PanelFrame(QObject* parent) : QObject(parent) {}

PanelFrame::~PanelFrame() {
  ticker_.cancel();
  migration_.cancel();
}

// Runs after QML has set the declared properties, so bind already knows whether this is the main
// window's frame. Without a ViewEngine the frame stays unbound and most commands do nothing.
void PanelFrame::componentComplete() {
  if (auto* views = ViewEngine::of(qmlEngine(this))) bind(*views);
}

void PanelFrame::bind(ViewEngine& engine) {
  // A second bind would double the subscriptions. It also means desktop_ must be set before the
  // first one, as the migration is started only here.
  if (engine_) return;
  engine_ = &engine;
  auto& model = engine.model();
  // An invitation open at the first show picks the devices tab at once.
  hadInvitation_ = model.invitation->has_value();
  if (hadInvitation_) chooseTab(QStringLiteral("devices"));
  // Recorded before the refresh below, so that a page already open at binding counts as the
  // starting point for noticing its closing.
  lastPage_ = model.setupPage->has_value() ? std::optional(static_cast<int>(**model.setupPage)) : std::nullopt;
  refresh();
  watches_.push_back(model.observeWillChange([this] { schedule(); }));
  language_ = protocol::LanguagePreference::shared().registrar().subscribe([this] { schedule(); });
  auto& platform = model.platform();
  // The task's body runs later: it looks at its token before at this frame.
  ticker_.start(
      [this, &runtime = platform.runtime](platform::CancelToken token) -> QCoro::Task<void> {
        while (!token.isCancelled()) {
          // A sleep that reports false ends the loop without another tick.
          if (!co_await runtime.sleep(platform::seconds(2), token)) co_return;
          onTick();
        }
      },
      platform.runtime);
  // The main window's frame is reset once per installation.
  if (desktop_)
    migration_.start(
        [&platform](platform::CancelToken token) {
          return migrateHostWindowLayout(platform.runtime, platform.defaults, platform.system, std::move(token));
        },
        platform.runtime);
}

void PanelFrame::schedule() {
  // Several notices before the queued call runs lead to one refresh: three model writes in a row
  // cost one rebuild.
  if (scheduled_) return;
  scheduled_ = true;
  // The model tells before it writes: read after the write.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the refresh, so a notice raised during it queues another run. With this
        // frame as the context object, Qt drops the queued call if the frame is destroyed first.
        scheduled_ = false;
        refresh();
      },
      Qt::QueuedConnection);
}

void PanelFrame::setDesktop(bool desktop) {
  assign(desktop_, desktop, this, &PanelFrame::desktopChanged);
  if (engine_) refresh();
}

void PanelFrame::chooseTab(const QString& tab) {
  // QML can write any string to the property; an unknown name leaves the current tab.
  if (tab != QStringLiteral("connections") && tab != QStringLiteral("devices") && tab != QStringLiteral("settings"))
    return;
  if (tab_ == tab) return;
  tab_ = tab;
  Q_EMIT tabChanged();
  if (engine_) refresh();
}

std::string PanelFrame::pillStateOf(const HostModel& model) {
  // The order is the priority: a pairing request that arrives while sharing shows "asking", and a
  // deferred setup hides "ready" even with a listener running.
  if (model.pendingName->has_value() || model.pairRequest->has_value()) return "asking";
  if (*model.sharing) return "sharing";
  if (*model.preparing) return "connecting";
  if (*model.setupDeferred) return "deferred";
  if (model.listener) return "ready";
  return "starting";
}

std::string PanelFrame::permissionTextOf(bool screenPreflight, bool revealsNames, bool accessibilityTrusted) {
  // Screen recording comes first: with both permissions missing only its text is shown, and
  // accessibility is named once screen recording is granted.
  if (screenPreflight)
    return accessibilityTrusted ? "" : protocol::XText::text("请开启辅助功能，允许手机控制这台 Mac。");
  return protocol::XText::text(revealsNames ? "录屏权限已打开，重新打开 Tovik 后生效。"
                                            : "允许录屏后，手机才能看到这台 Mac。");
}

// The banner's second sentence: how to clear the remembered displays (one
// text key, so the formatter must not cut it).
// clang-format off
constexpr std::string_view clearingCommand = "在「终端」运行 sudo rm /Library/Preferences/com.apple.windowserver.displays.plist 并重新启动 Mac，即可清除这些记录。";
// clang-format on

std::string PanelFrame::staleTextOf(std::optional<int> count) {
  // Only a missing count means no banner.
  if (!count) return "";
  return protocol::XText::text("系统记着 %1$@ 台已断开的显示器，App 切到前台时可能卡几秒。", std::to_string(*count)) +
         protocol::XText::text(clearingCommand);
}

void PanelFrame::refresh() {
  if (!engine_) return;
  const auto& model = engine_->model();
  const auto& platform = model.platform();
  // Someone is asking, connected or connecting; much of what follows gives way to this.
  const bool engaged =
      model.pendingName->has_value() || model.pairRequest->has_value() || *model.sharing || *model.preparing;
  const bool invitation = model.invitation->has_value();
  const bool deferred = *model.setupDeferred;

  // The change handlers: an invitation that appears picks the devices tab; the
  // onboarding page closing on its own (no invitation, not deferred) the connections tab.
  if (invitation && !hadInvitation_) chooseTab(QStringLiteral("devices"));
  // Stored after chooseTab, which may run this whole function again. The nested run stops there,
  // because tab_ is already "devices" and chooseTab returns early.
  hadInvitation_ = invitation;
  const auto page = model.setupPage->has_value() ? std::optional(static_cast<int>(**model.setupPage)) : std::nullopt;
  // Only onboarding counts: closing the management page, putting the setup off or opening an
  // invitation leaves the tab as it is.
  if (lastPage_ == static_cast<int>(PermissionPage::onboarding) && !page && !invitation && !deferred)
    chooseTab(QStringLiteral("connections"));
  lastPage_ = page;

  assign(engaged_, engaged, this, &PanelFrame::engagedChanged);
  assign(pillState_, qs(pillStateOf(model)), this, &PanelFrame::pillStateChanged);

  // The probes, read again at every build (the ticker forces one every 2 s).
  const bool trusted = platform.permissions.accessibilityTrusted();
  const auto screen = HostPermissions::screenCaptureStatus(platform);
  // Needing a relaunch does not count as granted; it only selects the banner text that asks for
  // reopening.
  const bool preflight = screen == HostPermissions::Status::granted;

  const bool connections = tab_ == QStringLiteral("connections");
  const bool settings = tab_ == QStringLiteral("settings");
  // In the main window's connections tab the hero card's chips tell the same while nothing is going on.
  const bool bannerLeftOut = settings || deferred || (desktop_ && connections && !engaged);
  const auto bannerText = bannerLeftOut
                              ? std::string()
                              : permissionTextOf(preflight, screen == HostPermissions::Status::needsRelaunch, trusted);
  assign(permissionBanner_, qs(bannerText), this, &PanelFrame::permissionBannerChanged);
  // Off in the same two cases that keep setupPage_ empty below, when the page it leads to would
  // not be shown.
  assign(permissionButtonEnabled_, !engaged && !invitation, this, &PanelFrame::permissionButtonEnabledChanged);

  assign(staleBanner_, qs(staleTextOf(*model.staleDisplays)), this, &PanelFrame::staleBannerChanged);

  QString setup;
  // Just the main window shows a setup page. The model keeps its page while a session or an
  // invitation covers it, so the page returns afterwards.
  if (desktop_ && page && !engaged && !invitation)
    setup = *page == static_cast<int>(PermissionPage::onboarding) ? QStringLiteral("onboarding")
                                                                  : QStringLiteral("management");
  assign(setupPage_, setup, this, &PanelFrame::setupPageChanged);

  assign(showsResume_, !connections && deferred && !invitation && !engaged, this, &PanelFrame::showsResumeChanged);
  // On the settings tab the pill takes the pairing button's place. An open invitation swaps them
  // back, which keeps the button that cancels it within reach.
  assign(showsPill_, settings && !invitation && !deferred, this, &PanelFrame::showsPillChanged);
  assign(showsPairing_, !settings || invitation, this, &PanelFrame::showsPairingChanged);

  QString subtitle;
  if (tab_ == QStringLiteral("devices") && !model.trusted->empty()) {
    const auto locale = protocol::LanguagePreference::shared().language().locale();
    // Formatted in the application's chosen language, which may differ from the system's.
    const auto count = QLocale(qs(locale.identifier)).toString(static_cast<qlonglong>(model.trusted->size()));
    subtitle = qs(protocol::XText::text("已配对 %1$@ 台设备", count.toStdString()));
  }
  assign(headerSubtitle_, subtitle, this, &PanelFrame::headerSubtitleChanged);

  // Stricter than an empty banner, which can also mean that the banner was left out for this tab.
  assign(heroReady_, preflight && trusted && !deferred, this, &PanelFrame::heroReadyChanged);
  assign(accessibilityStatus_, QString::fromLatin1(trusted ? "granted" : "missing"), this,
         &PanelFrame::accessibilityStatusChanged);
  assign(screenStatus_, QString::fromLatin1(statusName(screen)), this, &PanelFrame::screenStatusChanged);
  assign(computerName_, qs(platform.system.computerName().value_or("Mac")), this, &PanelFrame::computerNameChanged);
  if (computerName_.isEmpty()) assign(computerName_, QStringLiteral("Mac"), this, &PanelFrame::computerNameChanged);
  assign(secondLine_, engaged ? QStringLiteral("Mac 主机") : qs(model.statusText()), this,
         &PanelFrame::secondLineChanged);
}

void PanelFrame::onTick() {
  // The counter changes on every tick even if nothing else does, so a QML binding that reads it is
  // evaluated again.
  ++tick_;
  Q_EMIT tickChanged();
  refresh();
  // The popover's frame stops here, so a deferred setup is finished from the main window's frame
  // alone.
  if (!desktop_) return;
  // The main window finishes a setup left for later once both permissions are there.
  auto& model = engine_->model();
  // engaged_ is current, as refresh has just run. An open page or invitation holds this back until
  // a later tick.
  if (*model.setupDeferred && !model.setupPage->has_value() && !engaged_ && !model.invitation->has_value() &&
      !underTestRunner(model)) {
    model.finishSetup();
    // finishSetup may leave the setup deferred, so the flag is read again; the tab changes only if
    // it was cleared, otherwise the next tick tries again.
    if (!*model.setupDeferred) chooseTab(QStringLiteral("connections"));
  }
}

void PanelFrame::start() {
  if (!engine_) return;
  auto& model = engine_->model();
  // The main window's panel then asks for the optional permissions (Setup.requestOptional).
  model.start();
}

void PanelFrame::togglePairing() {
  if (!engine_) return;
  auto& model = engine_->model();
  // An open invitation is withdrawn by clearing it in the model, and the tab stays.
  if (model.invitation->has_value()) {
    model.invitation = std::nullopt;
    return;
  }
  // The tab is switched first, so the devices tab is already showing when the invitation is made.
  chooseTab(QStringLiteral("devices"));
  model.createInvitation();
}

void PanelFrame::resumeSetup() {
  // An open invitation would keep the page hidden, so none is set.
  if (!engine_ || engine_->model().invitation->has_value()) return;
  engine_->model().setupPage = PermissionPage::onboarding;
}

void PanelFrame::openPermissions() {
  if (!engine_) return;
  // Set before the window is opened, so the page is already chosen when it appears; the popover
  // cannot show it itself.
  engine_->model().setupPage = PermissionPage::management;
  engine_->openMainWindow();
}

void PanelFrame::openMainWindow() {
  if (engine_) engine_->openMainWindow();
}

void PanelFrame::quit() {
  if (engine_) engine_->model().platform().application.terminate();
}

void PanelFrame::resumeKeychain() {
  if (!engine_) return;
  auto& model = engine_->model();
  // Does nothing unless the keychain is paused, so a late second press has no effect.
  if (!*model.keychainPaused) return;
  model.resumeKeychain();
}

QString PanelFrame::tabTitle(const QString& tab) const {
  if (tab == QStringLiteral("devices")) return qs(protocol::XText::text("我的设备"));
  if (tab == QStringLiteral("settings")) return qs(protocol::XText::text("设置"));
  // The connections title also serves any unknown name.
  return qs(protocol::XText::text("连接概览"));
}

}  // namespace brimlock::host
