#include "host/windows/MacWindow.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "host/capture/Callback.hpp"

namespace brimlock::host {

namespace ax = platform::accessibility;
namespace ws = platform::windowserver;
using platform::defaults::Dictionary;
using platform::defaults::Value;

bool isNear(const platform::displays::Rect& a, const platform::displays::Rect& b) {
  return std::abs(a.x - b.x) < 2.0 && std::abs(a.y - b.y) < 2.0 && std::abs(a.width - b.width) < 2.0 &&
         std::abs(a.height - b.height) < 2.0;
}

namespace {

const Value* find(const Dictionary& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}

std::optional<std::int64_t> integer(const Value* v) {
  if (!v) return std::nullopt;
  return v->as<std::int64_t>();
}

std::optional<double> numeric(const Value* v) {
  if (!v) return std::nullopt;
  if (auto d = v->as<double>()) return *d;
  if (auto i = v->as<std::int64_t>()) return static_cast<double>(*i);
  return std::nullopt;
}

// The bounds dictionary as a rectangle (CGRectMakeWithDictionaryRepresentation).
std::optional<platform::displays::Rect> bounds(const Value* v) {
  if (!v) return std::nullopt;
  const auto* d = std::get_if<Dictionary>(v);
  if (!d) return std::nullopt;
  auto x = numeric(find(*d, "X")), y = numeric(find(*d, "Y"));
  auto w = numeric(find(*d, "Width")), h = numeric(find(*d, "Height"));
  if (!x || !y || !w || !h) return std::nullopt;
  return platform::displays::Rect{*x, *y, *w, *h};
}

// The focused and main windows (when present), then every window.
std::vector<AXUIElement> windowCandidates(const AXUIElement& app) {
  std::vector<AXUIElement> found;
  if (auto focused = app.element("AXFocusedWindow")) found.push_back(*focused);
  if (auto main = app.element("AXMainWindow")) found.push_back(*main);
  auto all = app.elements("AXWindows");
  found.insert(found.end(), all.begin(), all.end());
  return found;
}

std::optional<AXUIElement> findElement(const MacWindow& window, const AXUIElement& app,
                                       const std::vector<MacWindow>& listed, const WindowNumberCall& call) {
  for (const auto& candidate : windowCandidates(app))
    if (candidate.windowNumber(call) == window.number) return candidate;
  std::vector<MacWindow> sameWindows;
  for (const auto& w : listed)
    if (w.pid == window.pid && isNear(w.frame, window.frame)) sameWindows.push_back(w);
  std::vector<AXUIElement> sameElements;
  for (const auto& e : app.elements("AXWindows")) {
    if (e.windowNumber(call)) continue;  // the number pass has ruled it out
    if (auto frame = e.frame(); frame && isNear(*frame, window.frame)) sameElements.push_back(e);
  }
  if (sameWindows.size() == 1 && sameElements.size() == 1) return sameElements.front();
  if (!window.title.empty() && std::count_if(sameWindows.begin(), sameWindows.end(),
                                             [&](const MacWindow& w) { return w.title == window.title; }) == 1) {
    std::vector<AXUIElement> titled;
    for (const auto& e : sameElements)
      if (e.string("AXTitle") == window.title) titled.push_back(e);
    if (titled.size() == 1) return titled.front();
  }
  return std::nullopt;
}

std::map<std::uint32_t, std::string> readTitles(ax::Accessibility& accessibility, std::int32_t pid,
                                                const WindowNumberCall& call) {
  std::map<std::uint32_t, std::string> found;
  const auto element = accessibility.application(pid);
  if (!element) return found;
  accessibility.setMessagingTimeout(element, 1.0F);
  const AXUIElement app(accessibility, element);
  for (const auto& window : app.elements("AXWindows")) {
    if (window.string("AXSubrole") == "AXUnknown") continue;
    if (auto number = window.windowNumber(call)) found.emplace(*number, window.string("AXTitle"));
  }
  return found;
}

}  // namespace

std::optional<MacWindow> MacWindow::parse(const Value& info, bool onScreen) {
  const auto* d = std::get_if<Dictionary>(&info);
  if (!d) return std::nullopt;
  auto pid = integer(find(*d, ws::ownerPidKey));
  auto windowNumber = integer(find(*d, ws::windowNumberKey));
  if (!pid || *pid < INT32_MIN || *pid > INT32_MAX || !windowNumber || *windowNumber < 0 || *windowNumber > UINT32_MAX)
    return std::nullopt;
  if (integer(find(*d, ws::layerKey)) != 0) return std::nullopt;
  auto frame = bounds(find(*d, ws::boundsKey));
  if (!frame || !(frame->width >= 60) || !(frame->height >= 40)) return std::nullopt;
  if (auto alpha = numeric(find(*d, ws::alphaKey)); alpha && !(*alpha > 0)) return std::nullopt;
  MacWindow window{.number = static_cast<std::uint32_t>(*windowNumber),
                   .pid = static_cast<std::int32_t>(*pid),
                   .frame = *frame,
                   .onScreen = onScreen};
  if (const auto* name = find(*d, ws::nameKey); name && name->as<std::string>())
    window.title = *name->as<std::string>();
  if (const auto* on = find(*d, ws::onScreenKey); on && on->as<bool>()) window.onScreen = *on->as<bool>();
  return window;
}

std::vector<MacWindow> MacWindow::list(const WindowServer& server, std::uint32_t options, std::uint32_t relativeTo) {
  std::vector<MacWindow> found;
  auto info = server.copyWindowInfo(options, relativeTo);
  if (!info) return found;
  const bool onScreenDefault = (options & ws::listOnScreenOnly) != 0;
  for (const auto& entry : *info)
    if (auto window = parse(entry, onScreenDefault)) found.push_back(std::move(*window));
  return found;
}

std::optional<MacWindow> MacWindow::lookup(const WindowServer& server, std::uint32_t number, std::int32_t pid) {
  for (auto& w : list(server, oneWindow, number))
    if (w.number == number && w.pid == pid) return std::move(w);
  return std::nullopt;
}

std::vector<MacWindow> MacWindow::candidates(const WindowServer& server, bool includingOffscreen) {
  if (!includingOffscreen) return list(server, onScreenList, 0);
  auto all = list(server, allList, 0);
  std::erase_if(all, [](const MacWindow& w) {
    return !w.onScreen && !(!w.title.empty() && w.frame.width >= 100 && w.frame.height >= 100);
  });
  return all;
}

std::set<std::uint32_t> MacWindow::allNumbers(const WindowServer& server) {
  std::set<std::uint32_t> numbers;
  auto info = server.copyWindowInfo(allList, 0);
  if (!info) return numbers;
  for (const auto& entry : *info) {
    const auto* d = std::get_if<Dictionary>(&entry);
    if (!d) continue;
    if (auto n = integer(find(*d, ws::windowNumberKey)); n && *n >= 0 && *n <= UINT32_MAX)
      numbers.insert(static_cast<std::uint32_t>(*n));
  }
  return numbers;
}

std::vector<MacWindow> MacWindow::largeWindows(const WindowServer& server) {
  auto all = list(server, allList, 0);
  std::erase_if(all, [](const MacWindow& w) { return !(w.frame.width >= 100 && w.frame.height >= 100); });
  return all;
}

std::optional<AXUIElement> MacWindow::element(const AXUIElement& app, const WindowServer& server,
                                              const WindowNumberCall& call) const {
  return findElement(*this, app, candidates(server, true), call);
}

std::optional<AXUIElement> MacWindow::element(const AXUIElement& app, const std::weak_ptr<PhoneStage>& stage,
                                              const WindowServer& server, const WindowNumberCall& call) const {
  const bool staged = stage.lock() != nullptr;
  return findElement(*this, app, candidates(server, staged), call);
}

std::optional<MacWindow> MacWindow::frontWindow(std::int32_t pid, const AXUIElement& app, const WindowServer& server,
                                                const WindowNumberCall& call) {
  auto onScreen = list(server, onScreenList, 0);
  std::erase_if(onScreen, [&](const MacWindow& w) { return w.pid != pid; });
  for (const auto& candidate : windowCandidates(app)) {
    if (candidate.windowKind() != WindowKind::standard) continue;
    if (auto number = candidate.windowNumber(call)) {
      if (auto found = lookup(server, *number, pid)) return found;
      continue;
    }
    auto frame = candidate.frame();
    if (!frame) continue;
    std::vector<const MacWindow*> near;
    for (const auto& w : onScreen)
      if (isNear(w.frame, *frame)) near.push_back(&w);
    if (near.size() == 1) return *near.front();
  }
  return std::nullopt;
}

QCoro::Task<std::map<std::uint32_t, std::string>> MacWindow::titles(std::vector<std::int32_t> pids,
                                                                    ax::Accessibility& accessibility,
                                                                    WindowNumberCall call, platform::Runtime& runtime) {
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  if (pids.empty()) co_return std::map<std::uint32_t, std::string>{};
  using Titles = std::map<std::uint32_t, std::string>;
  struct Merge {
    std::mutex mutex;
    Titles titles;
    std::size_t left = 0;
  };
  auto merge = std::make_shared<Merge>();
  merge->left = pids.size();
  co_return co_await callback<Titles>(
      [merge, pids, &accessibility, call](std::function<void(Titles)> done) {
        for (auto pid : pids)
          std::thread([merge, pid, &accessibility, call, done] {
            auto found = readTitles(accessibility, pid, call);
            std::unique_lock lock(merge->mutex);
            for (auto& [number, title] : found) merge->titles.emplace(number, std::move(title));
            if (--merge->left == 0) {
              auto all = std::move(merge->titles);
              lock.unlock();
              done(std::move(all));
            }
          }).detach();
      },
      runtime);
}

}  // namespace brimlock::host
