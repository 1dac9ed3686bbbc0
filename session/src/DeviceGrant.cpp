/*
 * Maps the two device grants to and from their raw words and to a localized title; the JSON reader
 * relies on deviceGrant() and fails decoding on an unknown word.
 */
#include "session/DeviceGrant.hpp"

#include "protocol/XText.hpp"

namespace brimlock::session {

std::string_view rawValue(DeviceGrant grant) {
  return grant == DeviceGrant::ask ? "ask" : "control";
}

std::optional<DeviceGrant> deviceGrant(std::string_view raw) {
  if (raw == "ask") return DeviceGrant::ask;
  if (raw == "control") return DeviceGrant::control;
  return std::nullopt;
}

std::string title(DeviceGrant grant) {
  return protocol::XText::text(grant == DeviceGrant::ask ? "每次询问" : "自动允许控制");
}

}  // namespace brimlock::session

namespace brimlock::protocol::json {

session::DeviceGrant Coding<session::DeviceGrant>::read(const Value& v) {
  const std::string text = Coding<std::string>::read(v);
  // "view" is accepted on reading only: it becomes ask, and rawValue() then gives "ask".
  if (text == "view") return session::DeviceGrant::ask;
  if (auto grant = session::deviceGrant(text)) return *grant;
  fail(DecodeError::Kind::dataCorrupted, "Unknown device grant");
}

}  // namespace brimlock::protocol::json
