#pragma once
// The virtual Mac's Touch Bar side: the function-row framework (which may be
// missing, withhold a call or fail to create), the property lists it reads
// (the symbol catalogue), the symbol and template image descriptions and
// AppKit's Touch Bar tables. The function rows themselves are accessibility
// trees ("AXFunctionRowTopLevelElements" of an app's element).
//
// The state is guarded: the Touch Bar reader calls from worker threads.

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sim/Mac.hpp"
#include "platform/touchbar/TouchBar.hpp"

namespace platform::sim {

struct TouchBarState {
  std::mutex mutex;
  bool frameworkMissing = false;
  std::set<std::string, std::less<>> withheld;  // call names no lookup finds
  bool createGivesNull = false;
  std::vector<std::tuple<int, int, int>> creations;  // arguments of each create
  int invalidations = 0;
  std::map<std::string, defaults::Value, std::less<>> propertyLists;  // by path
  std::map<std::string, std::string, std::less<>> symbolDescriptions;
  std::map<std::string, std::string, std::less<>> templateDescriptions;
  std::map<std::string, defaults::Value, std::less<>> tables;  // AppKit's, by name
};

// Fills the catalogue, the descriptions and the tables from a JSON file:
//   {"symbols": {name: description or null}, "templates": {constant: description},
//    "tables": {table: {language: {key: value}}}}
// The catalogue lists every symbol name; a null description is an image without one.
// False (and nothing changed) when the file cannot be read or has another shape.
bool loadTouchBarFile(TouchBarState& state, const std::filesystem::path& file);

class SimTouchBar final : public touchbar::TouchBar {
 public:
  explicit SimTouchBar(Mac& mac) : state_(mac.state<TouchBarState>()) {}
  bool openImage(std::string_view path) override;
  std::any lookup(std::string_view image, std::string_view name) override;
  std::optional<defaults::Value> propertyList(std::string_view path) override;
  std::optional<std::string> symbolDescription(std::string_view name) override;
  std::optional<std::string> templateDescription(std::string_view constant) override;
  std::optional<defaults::Value> appKitTable(std::string_view table) override;

 private:
  TouchBarState& state_;
};

}  // namespace platform::sim
