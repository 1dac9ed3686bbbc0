#include "brimlock_net/transport/ice/ice_server.hpp"

#include <charconv>

namespace brimlock_net::transport::ice {

bool is_stun_url(std::string_view url) noexcept {
  return url.size() >= 5 && url.starts_with("stun:");
}

std::expected<IceUrl, std::string> parse_ice_url(std::string_view url) {
  IceUrl out;
  std::string_view rest;
  if (url.starts_with("stun:")) {
    rest = url.substr(5);
    out.port = 3478;
  } else if (url.starts_with("stuns:")) {
    rest = url.substr(6);
    out.secure = true;
    out.port = 5349;
  } else if (url.starts_with("turn:") || url.starts_with("turns:")) {
    return std::unexpected("relay servers are not supported: " + std::string(url));
  } else {
    return std::unexpected("unknown ICE server scheme: " + std::string(url));
  }
  std::string_view port;
  if (rest.starts_with("[")) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::unexpected("unclosed IPv6 literal: " + std::string(url));
    out.host = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::unexpected("bad ICE server URL: " + std::string(url));
      port = rest.substr(1);
      if (port.empty()) return std::unexpected("bad port: " + std::string(url));
    }
  } else {
    const auto colon = rest.find(':');
    out.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) return std::unexpected("bad port: " + std::string(url));
    }
  }
  if (out.host.empty()) return std::unexpected("no host in ICE server URL: " + std::string(url));
  for (const char c : out.host)
    if (c == '/' || c == '?' || c == '@' || c == ' ' || c == '[' || c == ']')
      return std::unexpected("bad host in ICE server URL: " + std::string(url));
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
      return std::unexpected("bad port: " + std::string(url));
    out.port = static_cast<std::uint16_t>(value);
  }
  return out;
}

std::vector<IceServer> stun_servers(std::span<const std::string> urls, bool local_only) {
  std::vector<IceServer> out;
  if (local_only) return out;
  for (const auto& url : urls)
    if (is_stun_url(url)) out.push_back({url, {}, {}});
  return out;
}

std::expected<IceUrl, std::string> server_url(const IceServer& server) {
  auto url = parse_ice_url(server.url);
  if (!url) return url;
  url->username = server.username;
  url->credential = server.credential;
  return url;
}

}  // namespace brimlock_net::transport::ice
