#include "connectivity/links/NativeLink.hpp"

#include <string_view>

namespace brimlock::connectivity {

std::expected<void, LinkError> NativeLink::send(const session::Envelope& envelope) const {
  auto json = protocol::json::encode(envelope);
  // Checked here too, so an envelope the engine would refuse never reaches it.
  if (!json || json->empty() || json->size() > envelopeLimit) return std::unexpected(LinkError::closed);
  if (!socket_->send(std::vector<std::uint8_t>(json->begin(), json->end()), envelopeKind))
    return std::unexpected(LinkError::closed);
  return {};
}

QCoro::Task<std::expected<session::Envelope, NativeLink::ReceiveFailure>> NativeLink::receive() const {
  auto socket = socket_;  // the link may go while the receive waits
  auto frame = co_await socket->receive(true);
  if (!frame || frame->kind != envelopeKind) co_return std::unexpected(ReceiveFailure{LinkError::closed});
  auto envelope = protocol::json::decode<session::Envelope>(
      std::string_view(reinterpret_cast<const char*>(frame->bytes.data()), frame->bytes.size()));
  if (!envelope) co_return std::unexpected(ReceiveFailure{envelope.error()});
  co_return std::move(*envelope);
}

}  // namespace brimlock::connectivity
