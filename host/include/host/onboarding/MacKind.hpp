#pragma once
// Which Mac the portrait draws, chosen from the words of the computer's name.

#include <optional>
#include <string>
#include <string_view>

namespace brimlock::host {

enum class MacKind { automatic, notebook, mini, studio, allInOne, display };

// "automatic", "notebook", "mini", "studio", "iMac", "display".
std::string_view rawValue(MacKind kind);

// A kind other than automatic is kept. For automatic, the name's letters,
// lower-cased, decide: "macbook" before "macmini", "macstudio" and "imac";
// any other name, or none, is a display.
MacKind resolve(MacKind kind, const std::optional<std::string>& computerName);

}  // namespace brimlock::host
