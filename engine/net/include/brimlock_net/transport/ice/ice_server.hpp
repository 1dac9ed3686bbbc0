#pragma once
// ICE server URLs: the list a side is configured with, and the parsed form
// its agent and STUN query use.
//
// This side has no TURN client: only "stun:" and "stuns:" URLs parse, and a
// relay URL ("turn:", "turns:") is refused, so a relay server can never be
// configured by accident.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimlock_net::transport::ice {

struct IceServer {
  std::string url;
  std::string username;    // empty for STUN servers
  std::string credential;  // empty for STUN servers
  friend bool operator==(const IceServer&, const IceServer&) = default;
};

// A parsed server URL (RFC 7064 form): host name or IP literal (without
// brackets) and port.
struct IceUrl {
  bool secure = false;  // "stuns:"
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string credential;
  friend bool operator==(const IceUrl&, const IceUrl&) = default;
};

// stun:host[:port] or stuns:host[:port]; the port defaults to 3478 (5349
// for stuns); IPv6 literals in brackets. Anything else is an error text.
std::expected<IceUrl, std::string> parse_ice_url(std::string_view url);

// Empty when `local_only`; otherwise one server per URL that is at least 5
// bytes long and begins with "stun:", in order, without credentials.
std::vector<IceServer> stun_servers(std::span<const std::string> urls, bool local_only);

// The server's URL parsed, with its username and credential.
std::expected<IceUrl, std::string> server_url(const IceServer& server);

// True for a URL that the STUN query asks itself: at least 5 bytes and
// beginning with "stun:" ("stuns:" does not count).
bool is_stun_url(std::string_view url) noexcept;

}  // namespace brimlock_net::transport::ice
