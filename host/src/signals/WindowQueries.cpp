#include "host/signals/WindowQueries.hpp"

#include <cmath>
#include <memory>

namespace brimlock::host {

namespace ws = platform::windowserver;
using platform::defaults::Value;

namespace {

template <class Call>
std::optional<Call> find(ws::Symbols& symbols, std::string_view name) {
  return ws::lookup<Call>(symbols, name);
}

bool sizeFits(double v) {
  return std::isfinite(v) && v >= 0 && v <= 16384;
}

std::set<std::uint32_t> all(const std::vector<std::uint32_t>& windows) {
  return {windows.begin(), windows.end()};
}

}  // namespace

WindowQueries& WindowQueries::shared(ws::Symbols& symbols) {
  static WindowQueries queries(symbols);
  return queries;
}

const std::optional<WindowQueries::QueryGroup>& WindowQueries::queryGroup() {
  if (!query_) {
    auto connection = find<ws::MainConnectionID>(symbols_, "CGSMainConnectionID");
    auto query = find<ws::WindowQueryWindows>(symbols_, "SLSWindowQueryWindows");
    auto copy = find<ws::WindowQueryResultCopyWindows>(symbols_, "SLSWindowQueryResultCopyWindows");
    auto advance = find<ws::WindowIteratorAdvance>(symbols_, "SLSWindowIteratorAdvance");
    auto constraints = find<ws::WindowIteratorGetConstraints>(symbols_, "SLSWindowIteratorGetConstraints");
    if (connection && query && copy && advance && constraints)
      query_.emplace(QueryGroup{*connection, *query, *copy, *advance, *constraints});
    else
      query_.emplace(std::nullopt);
  }
  return *query_;
}

const std::optional<WindowQueries::SpacesGroup>& WindowQueries::spacesGroup() {
  if (!spaces_) {
    auto managed = find<ws::CopyManagedDisplaySpaces>(symbols_, "SLSCopyManagedDisplaySpaces");
    auto forWindows = find<ws::CopySpacesForWindows>(symbols_, "SLSCopySpacesForWindows");
    auto windowID = find<ws::WindowIteratorGetWindowID>(symbols_, "SLSWindowIteratorGetWindowID");
    auto tags = find<ws::WindowIteratorGetTags>(symbols_, "SLSWindowIteratorGetTags");
    if (managed && forWindows && windowID && tags)
      spaces_.emplace(SpacesGroup{*managed, *forWindows, *windowID, *tags});
    else
      spaces_.emplace(std::nullopt);
  }
  return *spaces_;
}

const std::optional<platform::accessibility::WindowNumberCall>& WindowQueries::windowNumberCall() {
  if (!windowNumber_)
    windowNumber_.emplace(
        find<platform::accessibility::WindowNumberCall>(symbols_, platform::accessibility::windowNumberCallName));
  return *windowNumber_;
}

ws::Size WindowQueries::windowSizeConstraint(std::uint32_t window) {
  const auto& group = queryGroup();
  if (!group) return {};
  auto result = group->query(group->connection(), {window}, 0);
  if (!result) return {};
  auto iterator = group->copyWindows(*result);
  if (!iterator || !group->advance(*iterator)) return {};
  ws::Size first, second, third;
  group->constraints(*iterator, first, second, third);
  if (!sizeFits(first.width) || !sizeFits(first.height)) return {};
  return first;
}

std::set<std::uint32_t> WindowQueries::windowsOffCurrentSpaces(const std::vector<std::uint32_t>& windows) {
  if (windows.empty()) return {};
  const auto& query = queryGroup();
  const auto& spaces = spacesGroup();
  if (!query || !spaces) return all(windows);
  const auto connection = query->connection();
  auto displays = spaces->managedSpaces(connection);
  const auto* list = displays ? std::get_if<platform::defaults::Array>(&*displays) : nullptr;
  if (!list) return all(windows);
  auto result = query->query(connection, windows, 0);
  if (!result) return all(windows);
  auto iterator = query->copyWindows(*result);
  if (!iterator) return all(windows);

  std::set<std::uint64_t> current;
  for (const auto& display : *list) {
    const auto* entries = std::get_if<platform::defaults::Dictionary>(&display);
    if (!entries) continue;
    auto space = entries->find("Current Space");
    if (space == entries->end()) continue;
    const auto* spaceEntries = std::get_if<platform::defaults::Dictionary>(&space->second);
    if (!spaceEntries) continue;
    auto id = spaceEntries->find("id64");
    if (id == spaceEntries->end()) continue;
    if (const auto* number = std::get_if<std::int64_t>(&id->second))
      current.insert(static_cast<std::uint64_t>(*number));
  }
  if (current.empty()) return all(windows);

  std::set<std::uint32_t> off;
  while (query->advance(*iterator)) {
    const auto number = spaces->windowID(*iterator);
    const auto tags = spaces->tags(*iterator);
    if (tags & (std::uint64_t{1} << 60)) {
      off.insert(number);
      continue;
    }
    auto onSpaces = spaces->windowSpaces(connection, 7, {number});
    const auto* ids = onSpaces ? std::get_if<platform::defaults::Array>(&*onSpaces) : nullptr;
    bool wholly = ids != nullptr;
    if (ids)
      for (const auto& id : *ids) {
        const auto* n = std::get_if<std::int64_t>(&id);
        if (!n) {
          wholly = false;  // not a list of numbers
          break;
        }
        if (!current.contains(static_cast<std::uint64_t>(*n))) wholly = false;
      }
    if (!wholly) off.insert(number);
  }
  return off;
}

bool WindowQueries::canCaptureWindows() {
  std::lock_guard lock(captureMutex_);
  if (!capture_) capture_.emplace(find<ws::HWCaptureWindowList>(symbols_, "CGSHWCaptureWindowList"));
  if (!imageConnection_) imageConnection_.emplace(find<ws::MainConnectionID>(symbols_, "CGSMainConnectionID"));
  return *capture_ && *imageConnection_;
}

std::optional<ws::ImageRef> WindowQueries::captureWindowImage(std::uint32_t window) {
  if (!canCaptureWindows()) return std::nullopt;
  ws::HWCaptureWindowList capture;
  ws::MainConnectionID connection;
  {
    std::lock_guard lock(captureMutex_);
    capture = **capture_;
    connection = **imageConnection_;
  }
  auto images = capture(connection(), &window, 1, 0x80a00);
  if (!images) return std::nullopt;
  for (const auto& image : *images)
    if (image && image->width > 0 && image->height > 0) return image;
  return std::nullopt;
}

}  // namespace brimlock::host
