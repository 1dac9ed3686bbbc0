#include "host/menus/AppMenus.hpp"

#include "host/menus/MenuItem.hpp"

namespace brimlock::host {

void AppMenus::reset() {
  actions_.clear();
  owner_.reset();
}

std::vector<protocol::AppCommand> AppMenus::list(const protocol::Uuid& owner, int pid,
                                                 std::optional<protocol::Uuid> parent) {
  std::optional<AXUIElement> level;
  if (!parent) {
    reset();
    owner_ = owner;
    const auto app = accessibility_.application(pid);
    if (!app) return {};
    accessibility_.setMessagingTimeout(app, 0.2F);
    level = AXUIElement(accessibility_, app).element("AXMenuBar");
  } else {
    if (owner_ != owner) return {};
    auto it = actions_.find(*parent);
    if (it == actions_.end() || !it->second.entry.submenu) return {};
    auto children = it->second.element.elements("AXChildren");
    if (children.empty()) return {};
    level = children.front();
  }
  if (!level) return {};
  if (actions_.size() >= maxEntries) return {};
  auto items = level->elements("AXChildren");
  if (items.size() > maxLevelItems) items.resize(maxLevelItems, items.front());
  std::vector<protocol::AppCommand> result;
  bool separated = false;
  for (const auto& element : items) {
    const MenuItem item(element);
    if (item.title.empty()) {
      separated = true;
      continue;
    }
    bool submenu = true;
    std::optional<std::string> shortcut;
    if (parent) {
      submenu = !item.children.empty() && item.children.front().string("AXRole") == "AXMenu";
      if (!submenu) shortcut = item.shortcut;
    }
    protocol::AppCommand entry(protocol::Uuid::random(), item.title, item.enabled, submenu, item.marked, shortcut,
                               separated);
    actions_.insert_or_assign(entry.id, Action{element, entry, item.title});
    separated = false;
    result.push_back(std::move(entry));
  }
  return result;
}

bool AppMenus::press(const protocol::Uuid& entry, const protocol::Uuid& owner) {
  auto fail = [this] {
    reset();
    return false;
  };
  if (owner_ != owner) return fail();
  auto it = actions_.find(entry);
  if (it == actions_.end()) return fail();
  const Action action = it->second;
  if (action.entry.submenu || !action.entry.enabled) return fail();
  if (action.element.string("AXTitle") != action.title) return fail();
  if (action.element.boolean("AXEnabled") == false) return fail();
  const auto code = action.element.perform("AXPress");
  reset();
  return code == platform::accessibility::Error::success;
}

}  // namespace brimlock::host
