#include "host/menus/DockMenus.hpp"

#include "host/menus/MacDock.hpp"
#include "host/menus/MenuItem.hpp"

namespace brimlock::host {

void DockMenus::reset() {
  paths_.clear();
  owner_.reset();
}

std::vector<AXUIElement> DockMenus::items(const AXUIElement& menu) {
  std::vector<AXUIElement> kept;
  std::optional<AXUIElement::Rect> previous;
  bool first = true;
  for (const auto& child : menu.elements("AXChildren")) {
    auto frame = child.frame();
    if (first || !(frame && previous && *frame == *previous)) kept.push_back(child);
    first = false;
    previous = frame;
  }
  return kept;
}

QCoro::Task<std::optional<AXUIElement>> DockMenus::openMenu(std::string url, platform::CancelToken token) {
  std::optional<AXUIElement> item;
  for (const auto& candidate : MacDock::items(workspace_, accessibility_))
    if (MacDock::matches(candidate, url)) {
      item = candidate;
      break;
    }
  if (!item) co_return std::nullopt;
  if (item->perform("AXShowMenu") != platform::accessibility::Error::success) co_return std::nullopt;
  for (int read = 0; read < menuReads; ++read) {
    if (auto menu = item->element("AXShownMenuUIElement")) co_return menu;
    if (read + 1 < menuReads) co_await runtime_.sleep(menuPause, token);
  }
  co_return std::nullopt;
}

void DockMenus::walk(const std::vector<AXUIElement>& level, const std::string& url, std::vector<std::size_t>& path,
                     const std::string& prefix, bool& separated, std::vector<protocol::AppCommand>& result) {
  for (std::size_t index = 0; index < level.size(); ++index) {
    if (result.size() >= maxEntries) return;
    const MenuItem item(level[index]);
    if (item.title.empty()) {
      separated = true;
      continue;
    }
    if (path.size() <= maxDepth && !item.children.empty()) {
      auto below = items(item.children.front());
      if (!below.empty()) {
        path.push_back(index);
        walk(below, url, path, prefix + item.title + " › ", separated, result);
        path.pop_back();
        continue;
      }
    }
    protocol::AppCommand entry(protocol::Uuid::random(), prefix + item.title, item.enabled, false, item.marked,
                               std::nullopt, separated && !result.empty());
    auto entryPath = path;
    entryPath.push_back(index);
    paths_.insert_or_assign(entry.id, Path{url, std::move(entryPath), item.title});
    result.push_back(std::move(entry));
    separated = false;
  }
}

QCoro::Task<std::optional<std::vector<protocol::AppCommand>>> DockMenus::read(std::string url, protocol::Uuid owner,
                                                                              platform::CancelToken token) {
  reset();
  auto menu = co_await openMenu(url, token);
  if (!menu) co_return std::nullopt;
  owner_ = owner;
  std::vector<protocol::AppCommand> result;
  std::vector<std::size_t> path;
  bool separated = false;
  walk(items(*menu), url, path, "", separated, result);
  menu->perform("AXCancel");
  co_return result;
}

QCoro::Task<bool> DockMenus::press(protocol::Uuid entry, protocol::Uuid owner, platform::CancelToken token) {
  auto found = paths_.find(entry);
  if (owner_ != owner || found == paths_.end()) {
    reset();
    co_return false;
  }
  const Path stored = found->second;
  auto menu = co_await openMenu(stored.url, token);
  if (!menu) {
    reset();
    co_return false;
  }
  std::optional<AXUIElement> reached;
  auto level = items(*menu);
  for (std::size_t step = 0; step < stored.path.size(); ++step) {
    const auto index = stored.path[step];
    if (index >= level.size()) break;
    reached = level[index];
    if (step + 1 < stored.path.size()) {
      auto children = reached->elements("AXChildren");
      level = children.empty() ? std::vector<AXUIElement>{} : items(children.front());
    }
  }
  if (reached && reached->string("AXTitle") == stored.title &&
      reached->perform("AXPress") == platform::accessibility::Error::success) {
    reset();
    co_return true;
  }
  menu->perform("AXCancel");
  reset();
  co_return false;
}

}  // namespace brimlock::host
