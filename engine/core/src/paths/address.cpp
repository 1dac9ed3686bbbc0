#include "brimlock_core/paths/address.hpp"

#include <string>

namespace brimlock_core::paths {
namespace {

bool v6_prefix_48(const boost::asio::ip::address_v6::bytes_type& b) {
  return b[0] == 0xfd && b[1] == 0x7a && b[2] == 0x11 && b[3] == 0x5c && b[4] == 0xa1 && b[5] == 0xe0;
}

}  // namespace

Address unmapped(const Address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  return address;
}

std::optional<Address> parse_ip(std::string_view text) {
  if (const auto zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
  // The parser stops at a NUL byte; an address followed by one is no address.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return unmapped(address);
}

bool is_overlay(const Address& address) {
  const Address a = unmapped(address);
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    return b[0] == 100 && b[1] >= 64 && b[1] <= 127;
  }
  return v6_prefix_48(a.to_v6().to_bytes());
}

bool is_local_network(const Address& address) {
  const Address a = unmapped(address);
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
  }
  const auto b = a.to_v6().to_bytes();
  return (b[0] & 0xfe) == 0xfc && !v6_prefix_48(b);
}

bool is_tail(std::string_view text) {
  const auto address = parse_ip(text);
  return address && is_overlay(*address);
}

bool belongs_to_route(const Address& address, std::uint8_t route) {
  if (route == kRouteLocal) return is_local_network(address);
  if (route == kRouteOverlay) return is_overlay(address);
  return false;
}

std::optional<Address> direct_ip(std::string_view text, std::uint8_t route) {
  const auto address = parse_ip(text);
  if (!address || !belongs_to_route(*address, route)) return std::nullopt;
  return address;
}

}  // namespace brimlock_core::paths
