// The STUN codec on the ICE path: decoding a check (the RFC 5769 sample
// request, with integrity and fingerprint, and checking its integrity) and
// encoding one probe request with integrity and fingerprint. Prints
// messages per second for each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "brimlock_net/transport/ice/probe.hpp"
#include "brimlock_net/transport/ice/stun.hpp"
#include "figures.hpp"

namespace {

using namespace brimlock_net::transport::ice;

const std::vector<std::uint8_t> sample_request = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
    0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f,
    0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
    0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
    0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};
// Used as raw bytes for the integrity key, with no hashing or other derivation, by both cases
// below.
const std::string password = "VOgYmcXo6WrTqBz/QlBxDz";

void StunDecode(benchmark::State& state) {
  // Built before the loop, so copying the password is not part of the timed work.
  const std::vector<std::uint8_t> key(password.begin(), password.end());
  for (auto _ : state) {
    auto m = StunMessage::decode(sample_request);
    // A failed decode short-circuits here, so that iteration would time the decoding without the
    // integrity check.
    bool ok = m && m->integrity_ok(key);
    // Keeps the compiler from discarding the decode and the check, whose result nothing else uses.
    benchmark::DoNotOptimize(ok);
  }
}

void StunCheckEncode(benchmark::State& state) {
  const std::vector<std::uint8_t> key(password.begin(), password.end());
  for (auto _ : state) {
    auto bytes = probe_request("evtj:h6vY", key, true, 0x932ff9b151263b36, 1862270975);
    benchmark::DoNotOptimize(bytes);
  }
}

// Registers the case under the function's name; main looks its time up by that same string, so
// rename both together.
BENCHMARK(StunDecode);
BENCHMARK(StunCheckEncode);

}  // namespace

int main(int argc, char** argv) {
  // The cases must run before their times are looked up; a nonzero status ends the program with no
  // figures printed.
  const int status = brimlock::bench::runAndReport(argc, argv);
  if (status != 0) return status;
  const double decode = brimlock::bench::secondsPerIteration("StunDecode");
  const double encode = brimlock::bench::secondsPerIteration("StunCheckEncode");
  // Turns seconds per message into a rate: 0.000002 s gives 500,000 messages/s. A time of zero or
  // below prints nothing, which also avoids dividing by zero.
  if (decode > 0) brimlock::bench::figure("stun decode", 1.0 / decode, "messages/s");
  if (encode > 0) brimlock::bench::figure("stun check encode", 1.0 / encode, "messages/s");
  return 0;
}
