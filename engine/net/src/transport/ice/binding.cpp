#include "brimlock_net/transport/ice/binding.hpp"

namespace brimlock_net::transport::ice {

std::expected<BindingRequest, std::string> binding_request() {
  BindingRequest request{random_transaction_id(), {}};
  auto bytes = StunBuilder(StunClass::Request, stun_binding, request.id).finish(std::nullopt, false);
  if (!bytes) return std::unexpected(bytes.error());
  request.bytes = std::move(*bytes);
  return request;
}

std::optional<std::pair<TransactionId, quic::SocketAddr>> binding_response(std::span<const std::uint8_t> bytes) {
  const auto m = StunMessage::decode(bytes);
  if (!m) return std::nullopt;
  const auto mapped = m->xor_mapped_address();
  if (!mapped) return std::nullopt;
  return std::pair{m->transaction_id(), *mapped};
}

}  // namespace brimlock_net::transport::ice
