#include "brimlock_core/transport/pipe_network.hpp"

namespace brimlock_core::transport {
namespace {

// Placeholder until the QUIC endpoint is wired in: binds nothing, so listen
// and connect fail.
class QuicPipeNetwork final : public PipeNetwork {
 public:
  std::unique_ptr<PipeListener> listen(const PipeIdentity&, const PinnedVerifier&) override { return nullptr; }
  std::unique_ptr<PipeAttempt> dial(const PipeIdentity&, const PinnedVerifier&, const paths::Address&,
                                    std::uint16_t) override {
    return nullptr;
  }
};

}  // namespace

std::shared_ptr<PipeNetwork> quic_pipe_network() {
  static const auto network = std::make_shared<QuicPipeNetwork>();
  return network;
}

}  // namespace brimlock_core::transport
