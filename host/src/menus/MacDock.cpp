#include "host/menus/MacDock.hpp"

#include <QFileInfo>
#include <QUrl>

namespace brimlock::host {

namespace ax = platform::accessibility;

namespace {

std::optional<std::string> address(const AXUIElement& item) {
  auto value = item.value("AXURL");
  if (!value) return std::nullopt;
  const auto* url = value->as<ax::Url>();
  if (!url) return std::nullopt;
  return url->text;
}

}  // namespace

std::string MacDock::path(const std::string& url) {
  auto p = QUrl(QString::fromStdString(url)).path(QUrl::FullyDecoded).toStdString();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::optional<MacDock::App> MacDock::App::from(const AXUIElement& item, std::set<std::string>& seen) {
  auto url = address(item);
  if (!url) return std::nullopt;
  const auto p = MacDock::path(*url);
  if (!seen.insert(p).second) return std::nullopt;
  App app{*url, item.string("AXTitle"), std::nullopt};
  if (auto badge = item.string("AXStatusLabel"); !badge.empty()) app.badge = std::move(badge);
  if (app.name.empty()) app.name = QFileInfo(QString::fromStdString(p)).completeBaseName().toStdString();
  return app;
}

std::optional<AXUIElement> MacDock::list(platform::workspace::Workspace& workspace, ax::Accessibility& accessibility) {
  auto docks = workspace.runningApplications("com.apple.dock");
  if (docks.empty()) return std::nullopt;
  const auto element = accessibility.application(docks.front()->processIdentifier());
  if (!element) return std::nullopt;
  accessibility.setMessagingTimeout(element, 0.2F);
  for (const auto& child : AXUIElement(accessibility, element).elements("AXChildren"))
    if (child.string("AXRole") == "AXList") return child;
  return std::nullopt;
}

std::vector<AXUIElement> MacDock::items(platform::workspace::Workspace& workspace, ax::Accessibility& accessibility) {
  std::vector<AXUIElement> found;
  auto dock = list(workspace, accessibility);
  if (!dock) return found;
  for (const auto& item : dock->elements("AXChildren"))
    if (item.string("AXSubrole") == "AXApplicationDockItem") found.push_back(item);
  return found;
}

bool MacDock::matches(const AXUIElement& item, const std::string& url) {
  auto own = address(item);
  return own && path(*own) == path(url);
}

}  // namespace brimlock::host
