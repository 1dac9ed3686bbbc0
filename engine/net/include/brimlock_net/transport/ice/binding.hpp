#pragma once
// The STUN Binding exchange a side uses to learn its public address.

#include "brimlock_net/quic/udp_socket.hpp"
#include "brimlock_net/transport/ice/stun.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace brimlock_net::transport::ice {

struct BindingRequest {
  TransactionId id;
  std::vector<std::uint8_t> bytes;
};

// A Binding request with a fresh random transaction ID and no attributes.
std::expected<BindingRequest, std::string> binding_request();

// The transaction ID and XOR-mapped address of a STUN message that decodes
// whole and carries one; nothing otherwise. The class is not looked at.
std::optional<std::pair<TransactionId, quic::SocketAddr>> binding_response(std::span<const std::uint8_t> bytes);

}  // namespace brimlock_net::transport::ice
