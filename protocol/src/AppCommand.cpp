#include "protocol/AppCommand.hpp"

#include "protocol/TextCut.hpp"

namespace brimlock::protocol {

AppCommand::AppCommand(Uuid id_, std::string title_, bool enabled_, bool submenu_, bool marked_,
                       std::optional<std::string> shortcut_, bool separated_)
    : id(id_),
      title(cutScalars(title_, maxTitle)),
      enabled(enabled_),
      submenu(submenu_),
      marked(marked_),
      shortcut(shortcut_ ? std::optional<std::string>(cutScalars(*shortcut_, maxShortcut)) : std::nullopt),
      separated(separated_ ? std::optional<bool>(true) : std::nullopt) {}

std::vector<std::vector<AppCommand>> AppCommand::sections(const std::vector<AppCommand>& entries) {
  std::vector<std::vector<AppCommand>> out;
  for (const auto& entry : entries) {
    if (out.empty() || entry.separated.value_or(false)) out.emplace_back();
    out.back().push_back(entry);
  }
  return out;
}

}  // namespace brimlock::protocol
