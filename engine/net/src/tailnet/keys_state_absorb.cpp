// What a network map teaches the node record.
#include "brimlock_net/tailnet/keys_state.hpp"
#include "brimlock_net/tailnet/netmap_snapshot.hpp"

namespace brimlock_net::tailnet::keys {

bool TailnetState::absorb(const control::NetMapSnapshot& snapshot) {
  bool changed = false;
  auto take = [&changed](auto& field, const auto& value) {
    if (field != value) {
      field = value;
      changed = true;
    }
  };
  if (snapshot.self_ipv4) take(ipv4, snapshot.self_ipv4);
  if (snapshot.self_ipv6) take(ipv6, snapshot.self_ipv6);
  if (!snapshot.login_name.empty()) take(login_name, snapshot.login_name);
  if (!snapshot.domain.empty()) take(tailnet_name, snapshot.domain);
  return changed;
}

}  // namespace brimlock_net::tailnet::keys
