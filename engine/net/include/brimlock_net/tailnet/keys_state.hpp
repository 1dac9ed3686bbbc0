#pragma once
// TailnetState: the overlay node's persistent record and its JSON text, which
// the host keeps unread in the keychain and hands back at resume.
//
//   auto state = TailnetState::create(std::nullopt, "Home Office's MacBook Pro.local", machine_key_text);
//   state.hostname                 // "home-offices-macbook-pro-brimlock"
//   auto text = state.to_json();   // 11 keys, compact, in declaration order
//   TailnetState::from_json(*text) // the same record
//
// The key fields hold text: a record whose keys do not decode is still a
// record, and the fault shows when a key accessor is called. Plain data, no
// locks; the running node keeps it under its own mutex.

#include "brimlock_net/tailnet/error.hpp"
#include "brimlock_net/tailnet/keys.hpp"

#include <boost/asio/ip/address.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brimlock_net::tailnet::control {
struct NetMapSnapshot;
}

namespace brimlock_net::tailnet::keys {

// The public coordination service, for a record made without a control URL.
inline constexpr std::string_view kDefaultControlUrl = "https://controlplane.tailscale.com";

struct TailnetState {
  std::string control_url;      // never ends in "/"
  std::string hostname;         // cleaned: lowercase letters, digits, inner "-", "-brimlock" at the end
  std::string machine_key_hex;  // the machine key's secret, 64 lowercase hex digits
  std::string node_key_hex;     // the node key's secret
  std::string nl_pub_hex;       // the network-lock (Ed25519) public key
  std::string backend_log_id;   // 64 hex digits, derived from the machine public key
  std::string login_name;       // empty until learnt
  std::string tailnet_name;     // empty until learnt
  std::optional<boost::asio::ip::address_v4> ipv4;
  std::optional<boost::asio::ip::address_v6> ipv6;
  // Pinned peer hosts by their expected key text: where each last answered.
  std::map<std::string, boost::asio::ip::address> host_peers;

  // A fresh record; never fails. The control URL is trimmed (the public
  // service when absent or blank) and loses every trailing "/"; the machine
  // key text is trimmed and decoded, and a new machine key silently takes
  // the place of one that does not decode (an empty text included); the node
  // and network-lock keys are new; the host name is cleaned as
  // clean_host_name says.
  static TailnetState create(std::optional<std::string_view> control_url, std::string_view host_name,
                             std::string_view machine_key_hex);

  // Reads the JSON form strictly: one object, the 11 keys at most once each,
  // all but "ipv4" and "ipv6" present, strings where strings belong, other
  // members skipped whatever their value. Fails (State) with "invalid
  // tailnet state JSON: " and the fault, ending "at line L column C".
  static std::expected<TailnetState, Error> from_json(std::string_view text);

  // The compact JSON form, keys in declaration order, absent addresses null.
  std::expected<std::string, Error> to_json() const;

  // The keys decoded from their fields (State errors name "machine_key",
  // "node_key" and "nl_pub").
  std::expected<PrivateKey, Error> machine_key() const;
  std::expected<PrivateKey, Error> node_key() const;
  std::expected<Key32, Error> nl_public() const;

  // Stores `name` as the login name unless it is empty.
  void set_login_name(std::string_view name);
  // Takes the snapshot's own addresses when present and its login and
  // tailnet names when not empty; true when anything changed.
  bool absorb(const control::NetMapSnapshot& snapshot);
  // The login name, or the tailnet name while the login name is empty.
  std::string account_display() const;

  friend bool operator==(const TailnetState&, const TailnetState&) = default;
};

// The host name a node registers with: trimmed, ASCII capitals made small,
// one ".local" or ".lan" ending dropped, apostrophes (also U+2018 and
// U+2019) dropped, letters and digits kept and every other character (any
// non-ASCII one too) a single "-", "-" trimmed, a "-brimlock" ending dropped
// once; empty, "localhost" and "brimlock" become "mac"; at most 55
// characters; then "-brimlock". "Zoë" gives "zo-brimlock".
std::string clean_host_name(std::string_view host_name);

}  // namespace brimlock_net::tailnet::keys
