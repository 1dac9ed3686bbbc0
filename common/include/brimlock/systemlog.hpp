#pragma once
// The host's diagnostic lines. They go to the system log (syslog on Linux)
// and to standard error, each line the target, ": " and the message, so the
// host's targets are its line prefixes: "Brimlock: ..." (on standard error
// after the UTC date and time, "2026-01-31 09:15:02.345 Brimlock: ...").
//
// The engine never installs this sink; the host does at start-up.

#include <string_view>

#include "brimlock/log.hpp"

namespace brimlock::log {

// The host's targets, which are the prefixes of its lines.
inline constexpr std::string_view host = "Brimlock";
inline constexpr std::string_view launcher = "Brimlock launcher";
inline constexpr std::string_view cloudKit = "Brimlock CloudKit";
inline constexpr std::string_view signalling = "Brimlock signalling";

// Installs the system-log sink for the process named `ident`.
void installSystemLog(const char* ident, Level maximum = Level::info);

// One line in the host's format: "<target>: <message>".
std::string formatLine(std::string_view target, std::string_view message);

}  // namespace brimlock::log
