/*
 * Decides which text serves as the control server address and what the login controls show. The
 * typed text in controlURL goes through customControl(), which gives a cleaned address or nothing;
 * controlInvalid() sets refused text apart from an empty field. meshControlsState() turns the
 * observable state into one of three groups, with working ahead of registered and signed out last.
 * No method here changes the network.
 */
#include "connectivity/overlay/EmbeddedNetwork.hpp"

#include <QString>
#include <QUrl>

#include "protocol/XText.hpp"

namespace brimlock::connectivity {

namespace {

// The engine passes on no longer control URL.
constexpr std::size_t controlLimit = 512;

// The result is a view into the argument, so it lives no longer than the caller's text.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

// A set message wins; without one the text depends on registered alone.
std::string EmbeddedNetwork::status() const {
  if (*statusMessage) return **statusMessage;
  return protocol::XText::text(*registered ? "已暂停内嵌节点" : "未登录");
}

std::optional<std::string> EmbeddedNetwork::customControl(std::string_view typed) {
  std::string_view text = trimmed(typed);
  if (text.empty()) return std::nullopt;
  const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  // The scheme exactly as typed: "HTTPS" is refused too.
  if (!text.starts_with("https:") || !url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (text.ends_with('/')) text.remove_suffix(1);
  // A longer one the engine would quietly swap for the public server.
  if (text.size() > controlLimit) return std::nullopt;
  return std::string(text);
}

// Blank text is not invalid: it means no custom server.
bool EmbeddedNetwork::controlInvalid() const {
  return !trimmed(*controlURL).empty() && !customControl();
}

MeshControlsState meshControlsState(const EmbeddedNetwork& network, std::string_view authKey) {
  MeshControlsState state;
  if (*network.working) {
    state.group = MeshControlsState::Group::working;
    state.loginLink = network.loginURL->has_value();
  } else if (*network.registered) {
    state.group = MeshControlsState::Group::registered;
    state.reconnect = !*network.online;
  } else {
    const bool invalid = network.controlInvalid();
    state.group = MeshControlsState::Group::signedOut;
    state.loginEnabled = !invalid;
    state.controlHint = invalid;
    state.authKeyEnabled = !invalid && !trimmed(authKey).empty();
  }
  return state;
}

}  // namespace brimlock::connectivity
