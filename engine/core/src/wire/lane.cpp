/*
 * Decides from a packet's bytes whether it may be sent and on which lane. Size tests come first,
 * then a strict look at the JSON: two id texts and an action object whose single key names the
 * kind. Anything unknown or malformed gets no lane.
 */
#include "brimlock_core/wire/lane.hpp"

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brimlock_core::wire {
namespace {

// The action kinds that travel on the ordered lane.
constexpr std::array<std::string_view, 29> kOrderedKinds = {
    "down",       "up",         "click",       "scroll",      "scrollGesture", "magnify",    "key",         "text",
    "release",    "trackOffer", "trackAnswer", "launcher",    "launcherReply", "heartbeat",  "finish",      "audio",
    "report",     "hostDelay",  "keyframe",    "quality",     "press",         "maxBitrate", "fitsContent", "link",
    "controller", "macLocked",  "videoPaused", "localCursor", "cursor",
};

// Checks the type and a length of 36 bytes, not the characters.
bool is_id_text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>().size() == 36;
}

}  // namespace

std::optional<Lane> lane_within(std::span<const std::uint8_t> packet, std::uint64_t buffered, std::size_t limit) {
  // The cheap tests come before the parse.
  if (buffered >= kBufferedLimit) return std::nullopt;
  if (packet.empty() || packet.size() > limit) return std::nullopt;

  // Exactly one JSON value, followed by JSON white space at most.
  const auto value = nlohmann::json::parse(packet.begin(), packet.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  if (!is_id_text(value, "session") || !is_id_text(value, "region")) return std::nullopt;
  const auto action = value.find("action");
  // With exactly one member, begin() below is the kind, and no packet can name two.
  if (action == value.end() || !action->is_object() || action->size() != 1) return std::nullopt;

  const std::string& kind = action->begin().key();
  if (kind == "move" || kind == "hover") {
    // An oversized motion packet is refused, not moved to the ordered lane.
    if (packet.size() > kMotionLimit) return std::nullopt;
    return Lane::Motion;
  }
  // Kinds match exactly, case included, so a new kind has no lane until it is listed.
  for (const auto name : kOrderedKinds) {
    if (kind == name) return Lane::Ordered;
  }
  return std::nullopt;
}

std::optional<Lane> lane(std::span<const std::uint8_t> packet, std::uint64_t buffered) {
  return lane_within(packet, buffered, kDefaultLimit);
}

}  // namespace brimlock_core::wire
