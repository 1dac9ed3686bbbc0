#include "host/touchbar/TouchBarReader.hpp"

#include <algorithm>
#include <limits>

namespace brimlock::host {

namespace ax = platform::accessibility;
using protocol::TouchBar;
using protocol::TouchBarButton;
using protocol::TouchBarItem;

namespace {

std::vector<AXUIElement> elementList(ax::Accessibility& accessibility, const ax::Value& value) {
  std::vector<AXUIElement> found;
  const auto* list = value.as<ax::Array>();
  if (!list) return found;
  for (const auto& item : *list) {
    const auto* element = item.as<ax::Element>();
    if (!element) return {};
    found.emplace_back(accessibility, *element);
  }
  return found;
}

double leftEdge(const AXUIElement& element, double missing) {
  auto frame = element.frame();
  return frame ? frame->x : missing;
}

std::size_t buttonCount(const TouchBarItem& item) {
  if (const auto* b = std::get_if<TouchBarItem::Buttons>(&item)) return b->buttons.size();
  if (const auto* s = std::get_if<TouchBarItem::Scrubber>(&item)) return s->items.size();
  return 0;
}

}  // namespace

std::unique_ptr<TouchBarReader> TouchBarReader::make(platform::touchbar::TouchBar& touchBar,
                                                     ax::Accessibility& accessibility, TouchBarSymbols& symbols,
                                                     int ownPid) {
  namespace tb = platform::touchbar;
  if (!touchBar.openImage(tb::functionRowImage)) return nullptr;
  auto create = tb::lookup<tb::SimulatorCreate>(touchBar, tb::functionRowImage, tb::simulatorCreateName);
  auto invalidate = tb::lookup<tb::SimulatorInvalidate>(touchBar, tb::functionRowImage, tb::simulatorInvalidateName);
  if (!create || !invalidate) return nullptr;
  auto simulator = (*create)(3, 0, 3);
  if (!simulator) return nullptr;
  return std::unique_ptr<TouchBarReader>(
      new TouchBarReader(accessibility, symbols, ownPid, std::move(simulator), std::move(*invalidate)));
}

TouchBarReader::Result<std::vector<TouchBarItem>> TouchBarReader::items(int pid) const {
  if (pid <= 0 || pid == ownPid_) return std::vector<TouchBarItem>{};
  const auto app = accessibility_.application(pid);
  if (!app) return std::vector<TouchBarItem>{};
  auto row = accessibility_.attribute(app, "AXFunctionRowTopLevelElements");
  if (!row) {
    if (row.error() == ax::Error::noValue || row.error() == ax::Error::attributeUnsupported)
      return std::vector<TouchBarItem>{};
    return std::unexpected(TouchBarReadError::from(row.error()));
  }
  auto items = rowItems(elementList(accessibility_, *row));
  if (items.size() > TouchBar::maxItems) items.resize(TouchBar::maxItems);
  // The model carries at most 256 buttons in all: later items give way.
  std::size_t buttons = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    buttons += buttonCount(items[i]);
    if (buttons > TouchBar::maxButtons) {
      items.resize(i);
      break;
    }
  }
  return items;
}

TouchBarReader::Result<AXUIElement> TouchBarReader::element(const Path& path, int pid) const {
  const TouchBarReadError notFound{TouchBarReadError::Kind::itemNotFound};
  if (path.empty() || pid <= 0 || pid == ownPid_) return std::unexpected(notFound);
  const auto app = accessibility_.application(pid);
  if (!app) return std::unexpected(notFound);
  auto row = accessibility_.attribute(app, "AXFunctionRowTopLevelElements");
  if (!row) return std::unexpected(TouchBarReadError::from(row.error()));
  auto level = elementList(accessibility_, *row);
  std::optional<AXUIElement> taken;
  for (auto index : path) {
    if (index < 0 || static_cast<std::size_t>(index) >= level.size()) return std::unexpected(notFound);
    taken = level[static_cast<std::size_t>(index)];
    level = taken->elements("AXChildren");
  }
  return *taken;
}

TouchBarReader::Result<void> TouchBarReader::press(const Path& path, int pid) const {
  auto found = element(path, pid);
  if (!found) return std::unexpected(found.error());
  const auto code = found->perform("AXPress");
  if (code != ax::Error::success) return std::unexpected(TouchBarReadError::from(code));
  return {};
}

TouchBarReader::Result<void> TouchBarReader::setValue(double fraction, const Path& path, int pid) const {
  auto found = element(path, pid);
  if (!found) return std::unexpected(found.error());
  auto number = [&](const char* name, double fallback) {
    auto v = found->value(name);
    if (v) {
      if (const auto* d = v->as<double>()) return *d;
      if (const auto* i = v->as<std::int64_t>()) return static_cast<double>(*i);
    }
    return fallback;
  };
  const double min = number("AXMinValue", 0), max = number("AXMaxValue", 1);
  const double c = fraction <= 0 ? 0.0 : fraction > 1 ? 1.0 : fraction;
  const auto code = accessibility_.setAttribute(found->element(), "AXValue", ax::Value(min + c * (max - min)));
  if (code != ax::Error::success) return std::unexpected(TouchBarReadError::from(code));
  return {};
}

// --- the walk ---------------------------------------------------------------

bool TouchBarReader::onlyDismissButtons(const std::vector<Child>& children) const {
  return std::all_of(children.begin(), children.end(),
                     [&](const Child& c) { return isDismissPopoverButton(c.element); });
}

bool TouchBarReader::marksPopover(const AXUIElement& child) const {
  if (isDismissPopoverButton(child) || isColorModeSwitcher(child)) return true;
  if (child.string("AXRole") != "AXGroup") return false;
  for (const auto& inner : child.elements("AXChildren"))
    if (isDismissPopoverButton(inner) || isColorModeSwitcher(inner)) return true;
  return false;
}

bool TouchBarReader::isSkipped(const AXUIElement& child) const {
  auto role = text("AXRole", child);
  if (!role) return true;
  if (*role == "AXPopUpButton")
    if (auto help = nonEmptyText("AXHelp", child); help && symbols_.isEmojiPickerHelp(*help)) return true;
  return false;
}

std::vector<TouchBarReader::Child> TouchBarReader::visibleChildren(const AXUIElement& element) const {
  const auto children = element.elements("AXChildren");
  std::vector<AXUIElement> hidden;
  for (const auto& child : children) {
    if (child.string("AXRole") != "AXDisclosureTriangle") continue;
    auto title = nonEmptyText("AXTitle", child);
    if (!title || !symbols_.isCandidateBarName(*title)) continue;
    if (auto parent = child.element("AXParent")) {
      auto siblings = parent->elements("AXChildren");
      hidden.insert(hidden.end(), siblings.begin(), siblings.end());
    }
  }
  std::vector<Child> visible;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto& child = children[i];
    if (std::find(hidden.begin(), hidden.end(), child) != hidden.end() || isSkipped(child)) continue;
    visible.push_back({static_cast<std::int64_t>(i), child});
  }
  return visible;
}

std::vector<TouchBarItem> TouchBarReader::rowItems(const std::vector<AXUIElement>& topLevel) const {
  struct Entry {
    std::int64_t index;
    AXUIElement element;
    std::vector<Child> children;
  };
  std::vector<Entry> kept;
  for (std::size_t k = 0; k < topLevel.size(); ++k) {
    auto children = visibleChildren(topLevel[k]);
    if (children.empty() || onlyDismissButtons(children)) continue;
    kept.push_back({static_cast<std::int64_t>(k), topLevel[k], std::move(children)});
  }
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    const bool popover =
        it->element.string("AXRole") == "AXPopover" ||
        std::any_of(it->children.begin(), it->children.end(), [&](const Child& c) { return marksPopover(c.element); });
    if (popover) return walk(it->children, {it->index});
  }
  std::vector<std::pair<double, std::size_t>> order;
  for (std::size_t i = 0; i < kept.size(); ++i) order.emplace_back(leftEdge(kept[i].element, 0), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TouchBarItem> items;
  for (const auto& [edge, i] : order) {
    auto walked = walk(kept[i].children, {kept[i].index});
    items.insert(items.end(), std::make_move_iterator(walked.begin()), std::make_move_iterator(walked.end()));
  }
  return items;
}

std::vector<TouchBarItem> TouchBarReader::walk(std::vector<Child> children, const Path& path) const {
  std::vector<TouchBarItem> items;
  if (path.size() >= TouchBar::maxDepth) return items;
  // Indices the model cannot carry are left out.
  std::erase_if(children, [](const Child& c) { return c.index > TouchBar::maxIndex; });
  auto ordered = [](std::vector<Child> list) {
    std::vector<std::pair<double, Child>> keyed;
    for (auto& c : list) keyed.emplace_back(leftEdge(c.element, std::numeric_limits<double>::max()), std::move(c));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Child> out;
    for (auto& [edge, c] : keyed) out.push_back(std::move(c));
    return out;
  };
  for (const auto& child : ordered(std::move(children))) {
    Path own = path;
    own.push_back(child.index);
    const auto role = child.element.string("AXRole");
    auto descend = [&] {
      auto visible = visibleChildren(child.element);
      auto sub = walk(visible, own);
      if (auto row = mergedRow(sub, role, visible)) {
        items.emplace_back(TouchBarItem::Buttons{std::move(*row)});
      } else {
        items.insert(items.end(), std::make_move_iterator(sub.begin()), std::make_move_iterator(sub.end()));
      }
    };
    if (role == "AXScrubber") {
      // A scrubber's items need one index more than the scrubber itself.
      if (own.size() >= TouchBar::maxDepth) continue;
      const auto label = text("AXTitle", child.element).value_or("");
      const auto identifier = nonEmptyText("AXIdentifier", child.element);
      const bool listPicker =
          (identifier && *identifier == "list-color-picker") || symbols_.isListColorPickerName(label);
      std::vector<TouchBarButton> buttons;
      auto entries = visibleChildren(child.element);
      std::erase_if(entries, [](const Child& c) { return c.index > TouchBar::maxIndex; });
      for (const auto& entry : ordered(std::move(entries))) {
        Path itemPath = own;
        itemPath.push_back(entry.index);
        if (auto b = button(entry.element, itemPath, listPicker)) buttons.push_back(std::move(*b));
      }
      if (!buttons.empty()) items.emplace_back(TouchBarItem::Scrubber{own, std::move(buttons)});
    } else if (role == "AXSlider") {
      if (auto s = slider(child.element, own)) items.emplace_back(TouchBarItem::Slider{std::move(*s)});
    } else if (role == "AXGroup" || role == "AXSegmentedControl" || role == "AXRadioGroup") {
      descend();
    } else {
      auto names = actions(child.element);
      if (std::find(names.begin(), names.end(), "AXPress") != names.end()) {
        if (auto b = button(child.element, own, false)) items.emplace_back(TouchBarItem::Buttons{{std::move(*b)}});
      } else {
        descend();
      }
    }
  }
  return items;
}

bool TouchBarReader::adjacent(const std::vector<platform::displays::Rect>& frames) {
  for (std::size_t i = 1; i < frames.size(); ++i)
    if (frames[i].x > frames[i - 1].x + frames[i - 1].width + 4) return false;
  return true;
}

std::optional<std::vector<TouchBarButton>> TouchBarReader::mergedRow(const std::vector<TouchBarItem>& items,
                                                                     const std::string& role,
                                                                     const std::vector<Child>& children) const {
  if (items.size() < 2) return std::nullopt;
  std::vector<TouchBarButton> row;
  for (const auto& item : items) {
    const auto* b = std::get_if<TouchBarItem::Buttons>(&item);
    if (!b || b->buttons.size() != 1) return std::nullopt;
    row.push_back(b->buttons.front());
  }
  if (role == "AXSegmentedControl" || role == "AXRadioGroup") return row;
  for (const auto& c : children)
    if (c.element.string("AXSubrole") == "AXSegment" || c.element.string("AXRole") == "AXRadioButton") return row;
  std::vector<platform::displays::Rect> frames;
  for (const auto& c : children)
    if (auto f = c.element.frame()) frames.push_back(*f);
  std::stable_sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
  if (frames.size() == row.size() && adjacent(frames)) return row;
  return std::nullopt;
}

}  // namespace brimlock::host
