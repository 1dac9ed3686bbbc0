#pragma once
// Address rules shared by the whole engine.
//
// Address text is an IPv4 or IPv6 address in its standard textual form.
// Everything from the first "%" on (an IPv6 zone) is cut off before parsing,
// and an IPv4-mapped IPv6 address (::ffff:a.b.c.d) counts as the IPv4 address
// everywhere. Text that does not parse is no address.
//
// Classes:
//   overlay address        100.64.0.0/10, fd7a:115c:a1e0::/48
//   local-network address  10/8, 172.16/12, 192.168/16, 169.254/16, and
//                          fc00::/7 except the overlay's /48; link-local,
//                          loopback and global IPv6 are not local-network.

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace brimlock_core::paths {

using Address = boost::asio::ip::address;

// Route codes, shared by the engine and the host.
inline constexpr std::uint8_t kRouteLocal = 1;
inline constexpr std::uint8_t kRouteCloud = 2;
inline constexpr std::uint8_t kRouteOverlay = 3;

// The address the text names (IPv4-mapped forms come back as IPv4).
std::optional<Address> parse_ip(std::string_view text);

// An IPv4-mapped IPv6 address as IPv4; any other address unchanged.
Address unmapped(const Address& address);

bool is_overlay(const Address& address);
bool is_local_network(const Address& address);

// True when the text is an overlay address.
bool is_tail(std::string_view text);

// The address when it belongs to the route: a local-network address for
// route 1, an overlay address for route 3; nothing otherwise (route 2 never
// yields an address).
std::optional<Address> direct_ip(std::string_view text, std::uint8_t route);

// Whether an already parsed address belongs to the route, by the same rule.
bool belongs_to_route(const Address& address, std::uint8_t route);

}  // namespace brimlock_core::paths
