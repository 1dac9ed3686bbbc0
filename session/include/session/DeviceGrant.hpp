#pragma once
// DeviceGrant: what a paired phone may do without asking. `ask`: the Mac's
// user approves each session; `control`: control requests are admitted
// without asking. JSON: the raw value as one string; an older stored "view"
// reads as `ask` (and is never written); any other text fails with the
// data-corrupted error "Unknown device grant".

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/Json.hpp"

namespace brimlock::session {

enum class DeviceGrant { ask, control };

// In the order the panel's grant picker lists them.
inline constexpr std::array<DeviceGrant, 2> allDeviceGrants{DeviceGrant::ask, DeviceGrant::control};

std::string_view rawValue(DeviceGrant grant);
// "ask" or "control"; none for anything else.
std::optional<DeviceGrant> deviceGrant(std::string_view rawValue);
// The grant's title in the selected language ("每次询问", "自动允许控制").
std::string title(DeviceGrant grant);

}  // namespace brimlock::session

template <>
struct brimlock::protocol::json::Coding<brimlock::session::DeviceGrant> {
  static void write(Writer& w, brimlock::session::DeviceGrant v) { w.string(brimlock::session::rawValue(v)); }
  static brimlock::session::DeviceGrant read(const Value& v);
};
