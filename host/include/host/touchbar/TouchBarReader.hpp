#pragma once
// The front app's Touch Bar mirrored as the protocol's Touch Bar model, and
// its buttons pressed and sliders moved by path.
//
// While the phone follows the Touch Bar the reader keeps a simulated Touch
// Bar alive (the function-row framework's create with 3, 0, 3; its owner
// calls invalidate() before dropping it), so apps publish their function row
// ("AXFunctionRowTopLevelElements"). A path's first index is into that list,
// each further one into the previous element's raw "AXChildren": elements the
// walk leaves out keep their index.
//
// The model: at most 64 items. An open popover (the last kept top-level
// element that is one or holds a dismiss button or colour-mode switcher) is
// shown alone; otherwise the top-level elements in left-edge order (no frame
// counts as 0), each walked into its children in left-edge order (no frame
// comes last). Scrubbers, sliders and pressable elements become items;
// groups are descended, and a group of single buttons that is a segmented
// control, a radio group or a row of adjacent frames (gaps of at most 4
// points) becomes one row. Paths stop at 16 indices; candidate bars and the
// emoji button are left out.
//
// The reader keeps no mutable state, so reads, presses and value changes run
// off the main actor, each on a thread of its own (offMain), and may overlap.
// Creating and invalidating happen on the main actor.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <QCoro/QCoroTask>

#include "host/capture/Callback.hpp"
#include "host/touchbar/TouchBarReadError.hpp"
#include "host/touchbar/TouchBarSymbols.hpp"
#include "host/windows/AXUIElement.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/touchbar/TouchBar.hpp"
#include "protocol/TouchBar.hpp"

namespace brimlock::host {

class TouchBarReader {
 public:
  using Path = protocol::TouchBarPath;
  template <class T>
  using Result = std::expected<T, TouchBarReadError>;

  // None when the framework, a call or the simulator is missing.
  static std::unique_ptr<TouchBarReader> make(platform::touchbar::TouchBar& touchBar,
                                              platform::accessibility::Accessibility& accessibility,
                                              TouchBarSymbols& symbols, int ownPid);
  // Ends the simulator (the owner calls it before dropping the reader).
  void invalidate() const { invalidateSimulator_(simulator_); }

  Result<std::vector<protocol::TouchBarItem>> items(int pid) const;
  Result<void> press(const Path& path, int pid) const;
  // Moves the slider to that fraction (clamped to 0...1) of its range.
  Result<void> setValue(double fraction, const Path& path, int pid) const;
  Result<AXUIElement> element(const Path& path, int pid) const;

  // `work` on a thread of its own; resumes on the main actor with its result.
  template <class F, class R = std::invoke_result_t<F>>
  static QCoro::Task<R> offMain(F work, platform::Runtime& runtime = platform::Runtime::current()) {
    co_return co_await callback<R>(
        [work = std::move(work)](std::function<void(R)> done) mutable {
          std::thread([work = std::move(work), done = std::move(done)]() mutable { done(work()); }).detach();
        },
        runtime);
  }

  // --- the walk
  struct Child {
    std::int64_t index;
    AXUIElement element;
  };
  std::vector<protocol::TouchBarItem> rowItems(const std::vector<AXUIElement>& topLevel) const;
  bool onlyDismissButtons(const std::vector<Child>& children) const;
  bool marksPopover(const AXUIElement& child) const;
  std::vector<Child> visibleChildren(const AXUIElement& element) const;
  bool isSkipped(const AXUIElement& child) const;
  std::vector<protocol::TouchBarItem> walk(std::vector<Child> children, const Path& path) const;
  std::optional<std::vector<protocol::TouchBarButton>> mergedRow(const std::vector<protocol::TouchBarItem>& items,
                                                                 const std::string& role,
                                                                 const std::vector<Child>& children) const;
  static bool adjacent(const std::vector<platform::displays::Rect>& frames);

  // --- one element as a record
  struct Clear {
    friend bool operator==(const Clear&, const Clear&) = default;
  };
  using ColorReading = std::variant<std::monostate, Clear, std::uint32_t>;  // no colour, clear, a colour
  bool isDismissPopoverButton(const AXUIElement& element) const;
  bool isColorModeSwitcher(const AXUIElement& element) const;
  std::optional<protocol::TouchBarButton> button(const AXUIElement& element, const Path& path,
                                                 bool inListColorPicker) const;
  std::optional<protocol::TouchBarSlider> slider(const AXUIElement& element, const Path& path) const;
  // "rgb R G B [A]" with plain decimal words (no "nan" or "inf").
  static ColorReading rgbColor(std::string_view text);
  static std::optional<std::pair<std::string, std::uint32_t>> colorComponent(std::string_view name);
  static const std::map<std::string, std::uint32_t>& namedColors();
  static std::optional<std::string> text(std::string_view attribute, const AXUIElement& element);
  static std::optional<std::string> nonEmptyText(std::string_view attribute, const AXUIElement& element);
  static std::vector<std::string> actions(const AXUIElement& element) { return element.actions(); }

 private:
  TouchBarReader(platform::accessibility::Accessibility& accessibility, TouchBarSymbols& symbols, int ownPid,
                 platform::touchbar::Simulator simulator, platform::touchbar::SimulatorInvalidate invalidate)
      : accessibility_(accessibility),
        symbols_(symbols),
        ownPid_(ownPid),
        simulator_(std::move(simulator)),
        invalidateSimulator_(std::move(invalidate)) {}

  platform::accessibility::Accessibility& accessibility_;
  TouchBarSymbols& symbols_;
  int ownPid_;
  platform::touchbar::Simulator simulator_;
  platform::touchbar::SimulatorInvalidate invalidateSimulator_;
};

}  // namespace brimlock::host
