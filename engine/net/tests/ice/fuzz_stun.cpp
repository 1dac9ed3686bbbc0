// libFuzzer target for the STUN decoder, which reads every datagram that
// reaches an ICE socket. Beyond memory safety: whatever decodes keeps its
// attributes within the message, and an XOR-mapped address survives being
// encoded and decoded again.

#include "brimlock_net/transport/ice/stun.hpp"

#include <cstdint>
#include <cstdlib>

using namespace brimlock_net::transport::ice;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto m = StunMessage::decode(bytes);
  if (!m) return 0;
  require(is_stun(bytes));
  for (const auto& a : m->attributes()) require(a.offset + a.length <= size);
  static constexpr std::uint8_t key[] = {'k', 'e', 'y'};
  (void)m->integrity_ok(key);
  (void)m->username();
  (void)m->priority();
  (void)m->ice_controlling();
  (void)m->ice_controlled();
  (void)m->error_code();
  if (const auto mapped = m->xor_mapped_address()) {
    auto again = StunBuilder(m->message_class(), m->method(), m->transaction_id())
                     .xor_mapped_address(*mapped)
                     .finish(std::span<const std::uint8_t>(key), true);
    require(again.has_value());
    const auto back = StunMessage::decode(*again);
    require(back && back->xor_mapped_address() == mapped && back->integrity_ok(key) &&
            back->transaction_id() == m->transaction_id() && back->method() == m->method() &&
            back->message_class() == m->message_class());
  }
  return 0;
}
