// libFuzzer target for the Noise record reader, which takes every byte the
// coordination server sends after the handshake. The first input byte picks
// how the rest arrives: as raw bytes (headers, lengths, tags as they come),
// or as plaintext pieces (a length byte, then the piece) that the harness
// seals into valid records, so the early payload's rules are reached too.
// Beyond memory safety: what a valid stream delivers follows the early
// payload's rule exactly.

#include "brimlock_net/tailnet/noise.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace brimlock_net::tailnet;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

keys::Key32 key_of(std::uint8_t v) {
  keys::Key32 k;
  k.fill(v);
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const keys::Key32 tx = key_of(1), rx = key_of(2);
  noise::RecordCodec codec(tx, rx);
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const bool sealed_mode = data[0] & 1;
  const std::size_t chunk = std::max<std::size_t>(1, data[0] >> 1);

  brimlock::Bytes wire;
  brimlock::Bytes sent;
  if (sealed_mode) {
    std::uint64_t counter = 0;
    for (std::size_t at = 0; at < rest.size();) {
      const std::size_t n = std::min<std::size_t>(rest[at], rest.size() - at - 1);
      const auto piece = rest.subspan(at + 1, n);
      auto sealed = keys::aead_seal(rx, noise::record_nonce(counter++), {}, piece);
      require(sealed.has_value());
      wire.push_back(noise::kRecordType);
      wire.push_back(static_cast<std::uint8_t>(sealed->size() >> 8));
      wire.push_back(static_cast<std::uint8_t>(sealed->size()));
      wire.insert(wire.end(), sealed->begin(), sealed->end());
      sent.insert(sent.end(), piece.begin(), piece.end());
      at += n + 1;
    }
  } else {
    wire.assign(rest.begin(), rest.end());
  }

  brimlock::Bytes delivered;
  std::array<std::uint8_t, 1000> out{};
  bool failed = false;
  for (std::size_t at = 0; at < wire.size() && !failed;) {
    const std::size_t n = std::min(chunk, wire.size() - at);
    codec.feed(std::span(wire).subspan(at, n));
    at += n;
    for (;;) {
      auto got = codec.take(out);
      if (!got) {
        failed = true;
        break;
      }
      if (*got == 0) break;
      require(*got <= out.size());
      delivered.insert(delivered.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*got));
    }
  }
  (void)codec.end_of_input();
  if (sealed_mode) {
    // The whole rule: skip a complete early payload, refuse one over 1 MiB,
    // hold back what stays undecided, deliver the rest unchanged.
    static constexpr std::uint8_t magic[] = {0xff, 0xff, 0xff, 'T', 'S'};
    brimlock::Bytes expected;
    bool expect_failure = false;
    if (sent.size() >= 9 && std::equal(std::begin(magic), std::end(magic), sent.begin())) {
      const std::uint32_t length = brimlock::load_be32(sent.data() + 5);
      if (length > noise::kMaxEarlyPayload) {
        expect_failure = true;
      } else if (sent.size() >= std::size_t{length} + 9) {
        expected.assign(sent.begin() + 9 + length, sent.end());
      }
    } else if (sent.size() >= 9) {
      expected = sent;
    }
    require(failed == expect_failure);
    if (!failed) require(delivered == expected);
  }
  return 0;
}
