/*
 * Filters the network's interface entries down to reachable IPv4 addresses, sorts them by
 * interface name and drops repeats.
 */
#include "LocalAddresses.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "connectivity/signalling/NetworkPaths.hpp"

namespace brimlock::host {

std::vector<std::string> localIPv4Addresses(platform::network::Network& network) {
  // Links a phone on the Mac's network cannot reach it on: the tunnels, the
  // bridges of virtual machines and the peer-to-peer links.
  constexpr std::array<std::string_view, 4> elsewhere{"utun", "bridge", "awdl", "llw"};
  std::vector<std::pair<std::string, std::string>> found;
  for (auto& entry : network.interfaceAddresses()) {
    if (entry.address.empty() || !entry.up || entry.loopback) continue;
    in_addr parsed{};
    // Only dotted IPv4 text parses to 1, so IPv6 entries drop out here; the parsed value itself is
    // not used.
    if (inet_pton(AF_INET, entry.address.c_str(), &parsed) != 1) continue;
    // Matched by prefix because the system numbers its interfaces: "utun" covers utun3.
    if (std::ranges::any_of(elsewhere, [&](std::string_view prefix) { return entry.interface.starts_with(prefix); }))
      continue;
    if (entry.address.starts_with("169.254.") || connectivity::NetworkPaths::isTailAddress(entry.address)) continue;
    found.emplace_back(std::move(entry.interface), std::move(entry.address));
  }
  // Names compare as text, so en10 comes before en2; the stable sort keeps one interface's
  // addresses in the order they were found.
  std::ranges::stable_sort(found, {}, &std::pair<std::string, std::string>::first);
  std::vector<std::string> addresses;
  // A repeated address keeps its first place in name order.
  for (auto& [name, address] : found)
    if (std::ranges::find(addresses, address) == addresses.end()) addresses.push_back(std::move(address));
  return addresses;
}

}  // namespace brimlock::host
