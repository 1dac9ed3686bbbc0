#include "host/input/SessionHolds.hpp"

#include "brimlock/systemlog.hpp"

#include <limits>
#include <memory>

namespace brimlock::host {

namespace {

using platform::defaults::Array;
using platform::defaults::Value;

// A saved integer that the Dock's 32-bit calls can take.
std::optional<std::int32_t> int32Of(const Value& v) {
  auto n = v.as<std::int64_t>();
  if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*n);
}

}  // namespace

SessionHolds::SessionHolds(platform::inputsources::InputSources& sources, platform::dock::Dock& dock,
                           platform::defaults::UserDefaults& defaults, platform::Runtime& runtime)
    : sources_(sources), dock_(dock), defaults_(defaults), runtime_(runtime) {}

void SessionHolds::ensureKeyboardLayout() {
  // With no current source, or no ASCII-capable layout to go to, nothing is done.
  auto current = sources_.current();
  if (!current) return;
  if (current->type == platform::inputsources::keyboardLayout) return;
  if (auto layout = sources_.currentASCIICapableLayout()) sources_.select(*layout);
}

void SessionHolds::holdInputSource() {
  if (!defaults_.string(inputSourceKey))
    if (auto current = sources_.current(); current && current->id) defaults_.set(inputSourceKey, *current->id);
  ensureKeyboardLayout();

  auto& sources = sources_;
  keyboardWatch.start(
      [this, &sources](platform::CancelToken token) -> QCoro::Task<void> {
        // Each change notice runs on the main actor; the watch lasts until cancelled.
        auto subscription = sources.observeSelectedChanged([this, token] {
          if (!token.isCancelled()) ensureKeyboardLayout();
        });
        while (!token.isCancelled()) co_await runtime_.sleep(std::chrono::hours(24 * 365), token);
      },
      runtime_);
}

void SessionHolds::holdDock() {
  if (auto saved = defaults_.object(dockKey); saved && saved->is<Array>()) return;
  std::int32_t orientation = platform::dock::bottom, pinning = 0;
  dock_.orientationAndPinning(orientation, pinning);
  const bool hides = dock_.autoHide();
  if (hides && orientation == platform::dock::bottom) return;
  defaults_.set(dockKey, Array{Value(hides), Value(std::int64_t{orientation}), Value(std::int64_t{pinning})});
  if (orientation != platform::dock::bottom) dock_.setOrientationAndPinning(platform::dock::bottom, pinning);
  if (!hides) dock_.setAutoHide(true);
}

void SessionHolds::restore() {
  if (auto saved = defaults_.object(dockKey)) {
    // Three typed elements, the numbers within 32 bits; anything else is dropped.
    if (auto array = saved->as<Array>(); array && array->size() == 3) {
      auto hides = (*array)[0].as<bool>();
      auto orientation = int32Of((*array)[1]);
      auto pinning = int32Of((*array)[2]);
      if (hides && orientation && pinning) {
        if (*orientation != platform::dock::bottom) dock_.setOrientationAndPinning(*orientation, *pinning);
        if (!*hides) dock_.setAutoHide(false);
      }
    }
  }
  defaults_.remove(dockKey);
  if (auto id = defaults_.string(inputSourceKey)) {
    auto enabled = sources_.enabledSources(*id);
    if (!enabled.empty()) {
      sources_.select(enabled.front());
      brimlock::log::info(brimlock::log::host, "input source put back: {}", *id);
    }
  }
  defaults_.remove(inputSourceKey);
}

}  // namespace brimlock::host
