#pragma once
// One entry of an app menu or a Dock menu as the phone shows it.

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/Json.hpp"

namespace brimlock::protocol {

struct AppCommand {
  static constexpr std::size_t maxTitle = 96;  // Unicode scalars
  static constexpr std::size_t maxShortcut = 16;

  Uuid id;
  std::string title;
  bool enabled = false;
  bool submenu = false;                 // opens a further level
  bool marked = false;                  // shows a check mark
  std::optional<std::string> shortcut;  // display text
  std::optional<bool> separated;        // true when a separator stands before it; never false

  AppCommand() = default;
  // Cuts title and shortcut; `separated` false is stored as absent.
  AppCommand(Uuid id, std::string title, bool enabled, bool submenu, bool marked, std::optional<std::string> shortcut,
             bool separated);

  // The entries split into sections, in order: a section begins at the first
  // entry and at every separated one.
  static std::vector<std::vector<AppCommand>> sections(const std::vector<AppCommand>& entries);

  friend bool operator==(const AppCommand&, const AppCommand&) = default;
  static constexpr auto jsonFields() {
    using A = AppCommand;
    return std::tuple{json::field("id", &A::id),
                      json::field("title", &A::title),
                      json::field("enabled", &A::enabled),
                      json::field("submenu", &A::submenu),
                      json::field("marked", &A::marked),
                      json::field("shortcut", &A::shortcut),
                      json::field("separated", &A::separated)};
  }
};

}  // namespace brimlock::protocol
