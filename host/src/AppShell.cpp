/*
 * Covers the app around its model: the start-up step that leaves one running copy, the application
 * menu and the menu bar label. The menu is built as plain data, a kind with a title and, where
 * something is to be opened, a target; activate later acts on the kind. Menu and label are
 * computed from the model's present state at each call, so the caller has to ask again after a
 * change.
 */
#include "host/AppShell.hpp"

#include <QUrl>

#include <algorithm>

#include "host/HostModel.hpp"
#include "host/Links.hpp"
#include "host/MacUpdates.hpp"
#include "protocol/LanguagePreference.hpp"
#include "protocol/TextBundle.hpp"
#include "protocol/XText.hpp"

namespace brimlock::host {

using protocol::XText;

bool wantsTouchBarSymbolIndex(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), "--touch-bar-symbol-index") != arguments.end();
}

void singleInstanceGuard(const platform::system::System& system, const platform::system::Bundle& bundle,
                         platform::workspace::Workspace& workspace, platform::Runtime& runtime,
                         const std::function<void(platform::Duration)>& runLoop) {
  // XCTest sets this variable in the processes it runs; a test run leaves other copies alone.
  if (system.environment("XCTestConfigurationFilePath")) return;
  auto identifier = bundle.identifier();
  if (!identifier) return;
  auto others = workspace.runningApplications(*identifier);
  // The list is looked up by bundle identifier and can hold this process too; without this step
  // the app could terminate itself.
  std::erase_if(others,
                [own = system.processIdentifier()](const auto& app) { return app->processIdentifier() == own; });
  if (others.empty()) return;
  // All copies are asked before the wait begins, so they share the 15 seconds.
  for (auto& app : others) app->terminate();
  const auto deadline = runtime.now() + platform::seconds(15);
  while (runtime.now() < deadline) {
    if (std::all_of(others.begin(), others.end(), [](const auto& app) { return app->isTerminated(); })) break;
    // Waiting in slices of 0.1 s gives at most about 150 checks before the deadline and keeps the
    // run loop turning meanwhile.
    runLoop(platform::seconds(0.1));
  }
  // Only a copy still running after the wait is forced to quit.
  for (auto& app : others)
    if (!app->isTerminated()) app->forceTerminate();
}

void CloudDelegate::didReceiveRemoteNotification() {
  // HostModel::subscribe observes this name and answers it with pollCloud in a task.
  center_.post("BrimlockCloudWake");
}

std::string productName() {
  return protocol::TextBundle::main().localizedString("Tovik");
}

std::string privacyText(std::string_view key) {
  return protocol::LanguagePreference::shared().language().bundle().localizedString(key, "Privacy");
}

namespace {
std::string fileURL(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString();
}
}  // namespace

std::vector<MenuItem> applicationMenu(HostModel& model) {
  using Kind = MenuItem::Kind;
  // Called for its effect: it makes the model's updater object if there is none yet.
  model.softwareUpdates();
  const auto& platform = model.platform();
  std::vector<MenuItem> items;
  // The divider belongs to the update item; added together, the menu never starts with a lone
  // divider.
  if (updatesAvailable(platform.bundle, platform.system)) {
    items.push_back({Kind::checkForUpdates, updatesText("check"), {}});
    items.push_back({Kind::divider, {}, {}});
  }
  items.push_back({Kind::website, XText::text("Tovik 官网"), websiteURL()});
  items.push_back({Kind::privacyPolicy, privacyText("policy.title") + "…", {}});
  items.push_back({Kind::onlinePolicy, XText::text("在线隐私政策"), onlinePolicyURL()});
  items.push_back({Kind::support, supportAddress(), supportMailURL()});
  // A licence entry appears only when the bundle holds its text.
  if (auto notices = platform.bundle.resourcePath("ThirdPartyNotices", "txt"))
    items.push_back({Kind::thirdPartyNotices, XText::text("第三方许可…"), fileURL(*notices)});
  const auto framework = platform.updaters.frameworkName();
  if (auto licence = platform.bundle.resourcePath(framework, "txt"))
    items.push_back({Kind::updaterLicence, framework + " · " + XText::text("第三方许可…"), fileURL(*licence)});
  return items;
}

void activate(const MenuItem& item, HostModel& model, const std::function<void()>& openPrivacyWindow) {
  using Kind = MenuItem::Kind;
  switch (item.kind) {
    case Kind::checkForUpdates: model.softwareUpdates().checkNow(); break;
    case Kind::divider: break;
    // This kind has no target: the caller's window opens instead, and without a callback nothing
    // happens.
    case Kind::privacyPolicy:
      if (openPrivacyWindow) openPrivacyWindow();
      break;
    case Kind::website:
    case Kind::onlinePolicy:
    case Kind::support:
    case Kind::thirdPartyNotices:
    case Kind::updaterLicence: model.platform().workspace.open(item.target); break;
  }
}

MenuBarLabel menuBarLabel(const HostModel& model) {
  // A waiting request comes before sharing, so it shows even while a session runs.
  if (model.pendingName.get()) return {"display.trianglebadge.exclamationmark", false, XText::text("Tovik 有连接请求")};
  if (*model.sharing) return {"display.and.arrow.down", false, XText::text("Tovik 正在共享")};
  return {"TovikMenu", true, productName()};
}

}  // namespace brimlock::host
