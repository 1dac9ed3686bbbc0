#pragma once
// The Touch Bar's side of the Mac: the private function-row framework that
// starts a simulated Touch Bar (so that apps publish their function row to
// the Accessibility interface), and the descriptions the system gives its
// symbol and template images, with AppKit's localised Touch Bar texts.
//
// The framework is loaded at run time by its path and its two calls looked up
// by name; either may be missing on a given system. The symbol catalogue and
// the localisation tables are property lists whose shape readers check.
//
// Calls may come from any thread. SimTouchBar (platform/sim) answers from the
// virtual Mac.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/Value.hpp"

namespace platform::touchbar {

// The private function-row framework and its two calls.
inline constexpr std::string_view functionRowImage =
    "/System/Library/PrivateFrameworks/DFRFoundation.framework/DFRFoundation";
inline constexpr std::string_view simulatorCreateName = "DFRTouchBarSimulatorCreate";
inline constexpr std::string_view simulatorInvalidateName = "DFRTouchBarSimulatorInvalidate";

// The simulator object (null when creation failed).
using Simulator = std::shared_ptr<void>;
using SimulatorCreate = std::function<Simulator(int, int, int)>;
using SimulatorInvalidate = std::function<void(Simulator)>;

// The system's symbol catalogue.
inline constexpr std::string_view symbolCatalogue =
    "/System/Library/CoreServices/CoreGlyphs.bundle/Contents/Resources/name_availability.plist";

class TouchBar {
 public:
  virtual ~TouchBar() = default;
  // Opens the image at `path` with immediate binding; false when it cannot be opened.
  virtual bool openImage(std::string_view path) = 0;
  // The call `name` of an opened image (SimulatorCreate or SimulatorInvalidate); empty when missing.
  virtual std::any lookup(std::string_view image, std::string_view name) = 0;

  // The property list at `path`; none when it cannot be read.
  virtual std::optional<defaults::Value> propertyList(std::string_view path) = 0;
  // The accessibility description of the system symbol image `name`; none
  // when there is no such image or it has no description.
  virtual std::optional<std::string> symbolDescription(std::string_view name) = 0;
  // The accessibility description of AppKit's named image whose name
  // constant is `constant` (NSImageNameTouchBar...); none as above.
  virtual std::optional<std::string> templateDescription(std::string_view constant) = 0;
  // AppKit's localisation table `table` ("TouchBar", "TextTouchBar"):
  // language -> key -> value; none when AppKit or the table is missing.
  virtual std::optional<defaults::Value> appKitTable(std::string_view table) = 0;
};

// The lookup typed as `Call`; none when missing or of another shape.
template <class Call>
std::optional<Call> lookup(TouchBar& touchBar, std::string_view image, std::string_view name) {
  auto found = touchBar.lookup(image, name);
  if (auto* call = std::any_cast<Call>(&found); call && *call) return *call;
  return std::nullopt;
}

}  // namespace platform::touchbar
