/*
 * Loads touch bar data from a JSON file and answers queries from one state guarded by a mutex.
 * loadTouchBarFile replaces the maps of that state, and the query methods look names up in them,
 * giving an empty result for a name that is not there. lookup plays the symbol lookup of a loaded
 * image: it hands out callables that record their calls in the same state.
 */
#include "platform/sim/SimTouchBar.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

namespace platform::sim {

namespace {

// JSON to a property-list value (numbers as integers where they are whole).
defaults::Value fromJSON(const nlohmann::json& j) {
  if (j.is_boolean()) return defaults::Value(j.get<bool>());
  // This test must come before is_number, which is also true for integers. So 2 becomes an int64,
  // while 2.0 is parsed as floating point and stays a double.
  if (j.is_number_integer()) return defaults::Value(j.get<std::int64_t>());
  if (j.is_number()) return defaults::Value(j.get<double>());
  if (j.is_string()) return defaults::Value(j.get<std::string>());
  if (j.is_array()) {
    defaults::Array a;
    for (const auto& item : j) a.push_back(fromJSON(item));
    return defaults::Value(std::move(a));
  }
  // A JSON null matches none of the tests and ends up as an empty dictionary.
  defaults::Dictionary d;
  if (j.is_object())
    for (const auto& [key, value] : j.items()) d.emplace(key, fromJSON(value));
  return defaults::Value(std::move(d));
}

}  // namespace

bool loadTouchBarFile(TouchBarState& state, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  // Everything is collected in locals first, so a file that fails to parse leaves the state
  // untouched and the mutex is not held while reading.
  defaults::Dictionary catalogue;
  std::map<std::string, std::string, std::less<>> symbols, templates;
  std::map<std::string, defaults::Value, std::less<>> tables;
  if (auto it = j.find("symbols"); it != j.end() && it->is_object())
    for (const auto& [name, description] : it->items()) {
      // The catalogue lists a name whatever its value is. With {"a": "x", "b": null} it holds both
      // a and b, but only a gets a description.
      catalogue.emplace(name, defaults::Dictionary{});
      if (description.is_string()) symbols.emplace(name, description.get<std::string>());
    }
  if (auto it = j.find("templates"); it != j.end() && it->is_object())
    for (const auto& [name, description] : it->items())
      if (description.is_string()) templates.emplace(name, description.get<std::string>());
  if (auto it = j.find("tables"); it != j.end() && it->is_object())
    for (const auto& [name, table] : it->items()) tables.emplace(name, fromJSON(table));
  std::lock_guard guard(state.mutex);
  // The other property lists stay, whereas the three maps below are replaced whole: a section
  // absent from the file empties its map.
  state.propertyLists.insert_or_assign(std::string(touchbar::symbolCatalogue),
                                       defaults::Value(defaults::Dictionary{{"symbols", std::move(catalogue)}}));
  state.symbolDescriptions = std::move(symbols);
  state.templateDescriptions = std::move(templates);
  state.tables = std::move(tables);
  return true;
}

bool SimTouchBar::openImage(std::string_view path) {
  std::lock_guard guard(state_.mutex);
  return path == touchbar::functionRowImage && !state_.frameworkMissing;
}

std::any SimTouchBar::lookup(std::string_view image, std::string_view name) {
  std::lock_guard guard(state_.mutex);
  if (image != touchbar::functionRowImage || state_.frameworkMissing || state_.withheld.contains(name)) return {};
  auto* s = &state_;
  if (name == touchbar::simulatorCreateName)
    return touchbar::SimulatorCreate([s](int a, int b, int c) -> touchbar::Simulator {
      // Locks when the callable is called, by which time the guard of lookup is released. The
      // callable points into the state and must not be used after it is gone.
      std::lock_guard inner(s->mutex);
      s->creations.emplace_back(a, b, c);
      if (s->createGivesNull) return nullptr;
      // The number is the count of attempts so far, null results included: after one refused
      // creation the next simulator holds 2.
      return std::make_shared<int>(static_cast<int>(s->creations.size()));
    });
  if (name == touchbar::simulatorInvalidateName)
    return touchbar::SimulatorInvalidate([s](const touchbar::Simulator&) {
      std::lock_guard inner(s->mutex);
      ++s->invalidations;
    });
  return {};
}

std::optional<defaults::Value> SimTouchBar::propertyList(std::string_view path) {
  std::lock_guard guard(state_.mutex);
  auto it = state_.propertyLists.find(path);
  if (it == state_.propertyLists.end()) return std::nullopt;
  // The result is built before the guard is released, so the caller never reads the map itself.
  return it->second;
}

std::optional<std::string> SimTouchBar::symbolDescription(std::string_view name) {
  std::lock_guard guard(state_.mutex);
  auto it = state_.symbolDescriptions.find(name);
  if (it == state_.symbolDescriptions.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> SimTouchBar::templateDescription(std::string_view constant) {
  std::lock_guard guard(state_.mutex);
  auto it = state_.templateDescriptions.find(constant);
  if (it == state_.templateDescriptions.end()) return std::nullopt;
  return it->second;
}

std::optional<defaults::Value> SimTouchBar::appKitTable(std::string_view table) {
  std::lock_guard guard(state_.mutex);
  auto it = state_.tables.find(table);
  if (it == state_.tables.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform::sim
