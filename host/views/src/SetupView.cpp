/*
 * Turns the model's setup page and the state of a SetupFlow into rows, texts and flags for QML,
 * and carries the pages' buttons back to the flow and the model. refresh() first lets follow()
 * match the flow to the page and then reads that flow, so a new page and its content arrive in one
 * pass. Commands for the flow are skipped while no page is shown. The flow gets makePanel() as its
 * source of guide windows, which it handles as GuidePanel objects in coordinates that grow
 * upwards.
 */
#include "SetupView.hpp"

#include <QQmlComponent>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>

#include "host/HostModel.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::XText;
using Status = HostPermissions::Status;

namespace {
constexpr std::string_view xcTestKey = "XCTestConfigurationFilePath";

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}
// The length is passed along because a string_view need not end in a null character.
QString qsv(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The screens' y (origin bottom left, y up) to Qt's (origin top left, y
// down), for a box of `height` whose other edge is at `y`; its own inverse.
double flipped(double y, double height, double screenTop) {
  // With the top at 900, a box 100 high at y 50 lands at 750, and 750 gives 50 again.
  return screenTop - (y + height);
}

// The guide's window, a frameless tool window above every other, which takes no focus.
class QtGuidePanel final : public GuidePanel {
 public:
  QtGuidePanel(std::unique_ptr<QQuickWindow> window, const platform::screens::Screens& screens)
      : window_(std::move(window)), screens_(screens) {}
  ~QtGuidePanel() override { close(); }
  bool isVisible() const override { return window_ && window_->isVisible(); }
  platform::displays::Rect frame() const override {
    if (!window_) return {};
    const double w = window_->width(), h = window_->height();
    return {double(window_->x()), flipped(window_->y(), h, top()), w, h};
  }
  void setOrigin(platform::displays::Point origin) override {
    if (!window_) return;
    // Qt places windows at whole units by their top left corner, while `origin` is the bottom left
    // one. The conversion therefore uses the window's height at this moment; a later change of
    // height would move the bottom edge.
    window_->setPosition(int(std::lround(origin.x)), int(std::lround(flipped(origin.y, window_->height(), top()))));
  }
  void orderFront() override {
    if (!window_) return;
    window_->show();
    window_->raise();
  }
  void orderOut() override {
    if (window_) window_->hide();
  }
  void close() override {
    if (!window_) return;
    window_->close();
    // Deletion waits for the event loop, so a handler in the window's own QML can finish if the
    // call came from there. release() leaves window_ null, which turns a second close(), such as
    // the destructor's, into a no-op.
    window_.release()->deleteLater();
  }

 private:
  double top() const {
    // The first screen's top edge is the axis of the flip for windows on every screen. It is read
    // at each call, so a new arrangement counts at once.
    const auto all = screens_.screens();
    return all.empty() ? 0 : all.front().frame.maxY();
  }
  std::unique_ptr<QQuickWindow> window_;
  const platform::screens::Screens& screens_;
};

std::optional<HostPermission> permissionNamed(const QString& name) {
  return hostPermission(name.toStdString());
}
}  // namespace

// Works from the capped height downwards; the row height on the management page needs the
// illustration and the spacing, so those come first. Management at height 500: spacing is 11.8,
// raised to 12; the illustration is 330 / 5 = 66; a row is (500 - 66 - 104 - 36) / 5 = 58.8,
// floored to 58. Onboarding at height 600: spacing 20.9, illustration 141, and a row of 99 cut to
// 96.
SetupMetrics setupMetrics(PermissionPage page, double height, double width, int rows) {
  const bool onboarding = page == PermissionPage::onboarding;
  SetupMetrics m;
  m.contentHeight = std::min(height, onboarding ? 600.0 : 680.0);
  const double d = m.contentHeight;
  m.spacing = std::max(std::min((d - 370) / 11, 22.0), 12.0);
  m.illustration = onboarding ? std::min(d * 0.235, 150.0) : std::max(std::min((d - 170) / 5, 100.0), 64.0);
  m.rowHeight = onboarding ? std::min(d * 0.165, 96.0)
                           : std::clamp(std::floor((d - m.illustration - 104 - 3 * m.spacing) / 5), 52.0, 72.0);
  m.maxWidth = onboarding ? 780 : 900;
  m.inset = width < 800 ? 18 : 22;
  // Each row counts one unit more than its height, the last one included: five rows of 58 make
  // 295.
  m.listHeight = rows * (m.rowHeight + 1);
  return m;
}

SetupView::SetupView(ViewEngine& engine) : engine_(engine), refresh_(*this, [this] { refresh(); }) {
  auto& model = engine_.model();
  watches_.push_back(model.observeWillChange([this] { refresh_.schedule(); }));
  // Back in this application while guiding: the guidance ends.
  auto& platform = model.platform();
  watches_.push_back(platform.workspace.observeDidActivateApplication([this, &platform] {
    auto front = platform.workspace.frontmostApplication();
    // The flow is looked up when the event arrives, since follow() may have replaced or dropped it
    // after this observer was added.
    if (flow_ && flow_->guidingInSettings && front && front->processIdentifier() == platform.system.processIdentifier())
      flow_->stopGuiding();
  }));
  language_ = protocol::LanguagePreference::shared().registrar().subscribe([this] { refresh_.schedule(); });
  refresh();
}

SetupView::~SetupView() {
  // The monitor's task holds a plain pointer to the flow, so it is cancelled while the flow still
  // exists.
  monitor_.cancel();
  requests_.cancel();
  if (flow_) flow_->stopGuiding();
}

void SetupView::follow(std::optional<PermissionPage> page) {
  // refresh() calls this at every change, so an unchanged page must keep its flow; otherwise the
  // user's choices and the running guidance would be lost each time.
  if (page == shown_) return;
  // The page that goes away ends its guidance and its monitor.
  monitor_.cancel();
  if (flow_) flow_->stopGuiding();
  // The watch on the old flow is dropped before the flow itself is destroyed.
  flowWatch_ = {};
  flow_.reset();
  shown_ = page;
  if (!page) return;
  auto& model = engine_.model();
  flow_ = std::make_unique<SetupFlow>(
      model.platform(), [this](HostPermission p, std::function<void()> skip) { return makePanel(p, std::move(skip)); });
  flowWatch_ = flow_->observeWillChange([this] { refresh_.schedule(); });
  if (model.platform().system.environment(xcTestKey)) return;  // the page shows, nothing monitors
  // The task gets this very flow as a plain pointer, which holds because the monitor is cancelled
  // before flow_ is reset. The model is passed weakly.
  auto* flow = flow_.get();
  auto host = model.weak();
  const auto shownPage = *page;
  monitor_.start(
      [flow, host, shownPage](platform::CancelToken cancel) { return flow->monitor(host, shownPage, cancel); },
      model.platform().runtime);
}

void SetupView::refresh() {
  auto& model = engine_.model();
  // Has to come first: everything below reads the flow that this call may replace.
  follow(*model.setupPage);
  assign(page_, shown_ ? static_cast<int>(*shown_) : -1, this, &SetupView::pageChanged);
  if (!flow_ || !shown_) {
    // Without a page only the rows are emptied; title, subtitle, choices and issue keep their last
    // values.
    assign(rows_, QVariantList(), this, &SetupView::rowsChanged);
    return;
  }
  const auto& flow = *flow_;
  const auto page = *shown_;
  const bool onboarding = page == PermissionPage::onboarding;
  const auto& platform = model.platform();
  QVariantList rows;
  for (auto p : permissionsOf(page, HostPermissions::audioCaptureAvailable(platform.system, platform.permissions))) {
    const bool granted = flow.isGranted(p);
    const bool required = host::isRequired(p);
    QString action, symbol;
    bool caution = false;
    // A screen permission that waits for a relaunch comes before the general case, so its button
    // offers reopening instead of the settings.
    if (p == HostPermission::screen && *flow.screen == Status::needsRelaunch) {
      action = qs(XText::text("重新打开"));
      symbol = "arrow.clockwise";
      caution = true;
    } else if (p == HostPermission::network) {
      action = qs(XText::text("系统设置"));
      symbol = "arrow.up.right";
    } else {
      action = qs(XText::text("前往设置"));
      symbol = required ? "exclamationmark.circle.fill" : "arrow.up.right";
      caution = required;
    }
    // Indexed by the enumerator's value, so the order must follow HostPermission, and a new
    // permission needs an entry here.
    static constexpr std::string_view symbols[] = {"hand.point.up.left", "rectangle.dashed.badge.record", "wifi",
                                                   "speaker.wave.2", "bell"};
    // `name` holds the raw value, the same form that makePanel() hands to the guide's window.
    QVariantMap row{
        {"name", qsv(rawValue(p))},
        {"title", qs(title(p))},
        {"purpose", qs(purpose(p))},
        {"instructions", qs(instructions(p))},
        {"required", required},
        {"granted", granted},
        {"current", *flow.current == p},
        {"symbol", qsv(symbols[static_cast<int>(p)])},
        {"action", action},
        {"actionSymbol", symbol},
        {"caution", caution},
        {"tag", qs(XText::text(required ? "必需" : "可选"))},
        {"tagCaution", required && !granted},
        {"accessibleName", qs(title(p) + XText::text("，")) + action},
    };
    rows.push_back(row);
  }
  assign(rows_, std::move(rows), this, &SetupView::rowsChanged);
  assign(pageTitle_, qs(XText::text(onboarding ? "让这台 Mac 随时可用" : "系统权限")), this,
         &SetupView::pageTitleChanged);
  assign(subtitle_, qs(flow.subtitle(page)), this, &SetupView::subtitleChanged);
  // A pending relaunch cautions on both pages. Otherwise only onboarding does, when exactly one
  // required permission is missing and none is current; with two missing the subtitle stays plain.
  const bool caution = *flow.screen == Status::needsRelaunch ||
                       (onboarding && missingRequired(*flow.control, *flow.screen).size() == 1 && !*flow.current);
  assign(subtitleCaution_, caution, this, &SetupView::subtitleCautionChanged);
  assign(login_, *flow.login, this, &SetupView::loginChanged);
  assign(awake_, *flow.awake, this, &SetupView::awakeChanged);
  assign(issue_, qs(flow.issue->value_or("")), this, &SetupView::issueChanged);
}

// The property changes at once, without waiting for the refresh that the flow's notice schedules;
// that refresh then finds the same value and emits nothing. Without a flow the value lasts only
// until a refresh reads the next one.
void SetupView::setLogin(bool on) {
  if (flow_) flow_->login = on;
  assign(login_, on, this, &SetupView::loginChanged);
}

void SetupView::setAwake(bool on) {
  if (flow_) flow_->awake = on;
  assign(awake_, on, this, &SetupView::awakeChanged);
}

QVariantMap SetupView::metrics(double height, double width, int rows) const {
  // Without a page the onboarding measures are given.
  const auto page = shown_.value_or(PermissionPage::onboarding);
  const auto m = setupMetrics(page, height, width, rows);
  return {{"contentHeight", m.contentHeight}, {"spacing", m.spacing},   {"illustration", m.illustration},
          {"rowHeight", m.rowHeight},         {"maxWidth", m.maxWidth}, {"inset", m.inset},
          {"listHeight", m.listHeight}};
}

void SetupView::act(const QString& permission) {
  auto p = permissionNamed(permission);
  if (!flow_ || !p) return;
  if (shown_ == PermissionPage::onboarding) flow_->saveChoices();
  flow_->guide(*p);
}

void SetupView::pair() {
  if (!flow_) return;
  flow_->stopGuiding();
  auto& model = engine_.model();
  model.createInvitation();
  // If no invitation came out of the call, the model's status text becomes the flow's issue, and
  // the next refresh shows it.
  if (!model.invitation->has_value()) flow_->issue = model.statusText();
}

// Besides closing the page this records the deferral and removes the stored setup mark, which
// done() leaves alone. The flow is not destroyed here: clearing setupPage schedules a refresh,
// whose follow() does that.
void SetupView::later() {
  if (flow_) flow_->stopGuiding();
  auto& model = engine_.model();
  model.platform().defaults.remove(SetupFlow::setupRemainingKey);
  model.setupDeferred = true;
  model.setupPage = std::nullopt;
  model.refreshAdvert();
}

void SetupView::done() {
  if (flow_) flow_->stopGuiding();
  engine_.model().setupPage = std::nullopt;
}

void SetupView::stopGuiding() {
  if (flow_) flow_->stopGuiding();
}

QString SetupView::guideTitle(const QString& permission) const {
  auto p = permissionNamed(permission);
  return p ? qs(XText::text("开启%1$@", title(*p))) : QString();
}

QString SetupView::instructionsOf(const QString& permission) const {
  auto p = permissionNamed(permission);
  return p ? qs(instructions(*p)) : QString();
}

bool SetupView::isRequired(const QString& permission) const {
  auto p = permissionNamed(permission);
  // The qualifier is needed, as the plain name would find this member function.
  return p && host::isRequired(*p);
}

QUrl SetupView::appUrl() const {
  auto own = engine_.model().platform().system.executable();
  return own ? QUrl::fromLocalFile(QString::fromStdString(own->string())) : QUrl();
}

void SetupView::skipGuide() {
  // Runs a copy, since the callback may lead to makePanel(), which replaces guideSkip_ while the
  // call is still under way.
  if (auto skip = guideSkip_) skip();
}

void SetupView::reveal() {
  auto& platform = engine_.model().platform();
  if (auto own = platform.system.executable()) platform.workspace.revealInFileViewer(*own);
}

void SetupView::requestOptional() {
  auto& model = engine_.model();
  // Nothing is requested while the edition blocks the host or the keychain is paused.
  if (model.blockedByEdition->has_value() || *model.keychainPaused) return;
  auto host = model.weak();
  requests_.start(
      [host](platform::CancelToken cancel) -> QCoro::Task<void> {
        // The model is looked up when the task runs; if it is gone by then, the task ends without
        // a request.
        if (auto* m = host.lock()) co_await m->optionalRequests.requestIfNeeded(host, cancel);
      },
      model.platform().runtime);
}

std::unique_ptr<GuidePanel> SetupView::makePanel(HostPermission permission, std::function<void()> skip) {
  QQmlComponent component(&engine_);
  component.loadFromModule("Tovik.Host", "PermissionGuideWindow");
  std::unique_ptr<QObject> object(component.createWithInitialProperties({{"permission", qsv(rawValue(permission))}}));
  // `object` owns the result until it proves to be a window. A failed load or another root type
  // logs the component's errors and gives null, and whatever was made is destroyed on return.
  auto* window = qobject_cast<QQuickWindow*>(object.get());
  if (!window) {
    qWarning("%s", qPrintable(component.errorString()));
    return nullptr;
  }
  object.release();
  std::unique_ptr<QQuickWindow> owned(window);
  // One guide at a time: its back button (Setup.skipGuide()) runs this.
  guideSkip_ = std::move(skip);
  return std::make_unique<QtGuidePanel>(std::move(owned), engine_.model().platform().screens);
}

}  // namespace brimlock::host
