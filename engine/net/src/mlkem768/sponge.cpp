/*
 * Computes SHA-3 and SHAKE a block of rate bytes at a time: input is XORed into the front of 25
 * lanes, the lanes are permuted, and output is read from the same front. A Sponge needs absorb(),
 * then finalize(), then squeezing, because position_ changes meaning: first it counts bytes
 * waiting in buffer_, afterwards bytes of buffer_ already handed out. Sha3Steps absorbs the same
 * way but lets its caller run the permutations.
 */
#include "mlkem768/sponge.hpp"

#include <bit>
#include <cstring>

#include "brimlock_net/mlkem768.hpp"

namespace brimlock_net::mlkem768 {
namespace {

// XORs n bytes (a multiple of 8) into the first lanes.
inline void xor_lanes(std::uint64_t* state, const std::uint8_t* in, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n / 8; ++i) state[i] ^= load64(in + 8 * i);
}

inline void extract_lanes(const std::uint64_t* state, std::uint8_t* out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n / 8; ++i) store64(out + 8 * i, state[i]);
}

}  // namespace

// KECCAK_LOAD and KECCAK_STORE name s directly, so a function that includes the rounds under these
// macros must call its state s.
#define KECCAK_LANE std::uint64_t
#define KECCAK_LOAD(i) s[i]
#define KECCAK_STORE(i, v) s[i] = (v)
#define KECCAK_XOR(a, b) ((a) ^ (b))
#define KECCAK_XOR5(a, b, c, d, e) ((a) ^ (b) ^ (c) ^ (d) ^ (e))
#define KECCAK_ROL(x, n) std::rotl((x), (n))
#define KECCAK_CHI(a, b, c) ((a) ^ (~(b) & (c)))
#define KECCAK_IOTA(x, rc) ((x) ^ (rc))

namespace {

void keccak_f1600_generic(std::uint64_t s[25]) noexcept {
#include "mlkem768/keccak_rounds.inc"
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// With BMI1 and BMI2 chi is one and-not and the rotations leave their
// inputs in place, which saves a third of the instructions.
__attribute__((target("bmi,bmi2"))) void keccak_f1600_bmi(std::uint64_t s[25]) noexcept {
#include "mlkem768/keccak_rounds.inc"
}

using Permutation = void (*)(std::uint64_t*) noexcept;
// Asks the processor at run time, since the BMI build would stop with an illegal instruction where
// either extension is absent.
Permutation best_permutation() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") ? keccak_f1600_bmi : keccak_f1600_generic;
}
#endif

}  // namespace

#undef KECCAK_LANE
#undef KECCAK_LOAD
#undef KECCAK_STORE
#undef KECCAK_XOR
#undef KECCAK_XOR5
#undef KECCAK_ROL
#undef KECCAK_CHI
#undef KECCAK_IOTA

void keccak_f1600(std::uint64_t s[25]) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const Permutation permute = best_permutation();
  permute(s);
#else
  keccak_f1600_generic(s);
#endif
}

Sponge::Sponge(std::size_t rate) noexcept : state_{}, buffer_{}, position_(0), rate_(rate) {}

void Sponge::absorb(std::span<const std::uint8_t> input) noexcept {
  const std::uint8_t* in = input.data();
  std::size_t n = input.size();
  if (position_ > 0) {
    // With rate 136, 100 bytes waiting and 50 arriving, 36 complete the block and the other 14 end
    // up in the buffer.
    const std::size_t take = n < rate_ - position_ ? n : rate_ - position_;
    std::memcpy(buffer_ + position_, in, take);
    position_ += take;
    in += take;
    n -= take;
    if (position_ < rate_) return;
    xor_lanes(state_, buffer_, rate_);
    keccak_f1600(state_);
    position_ = 0;
  }
  // Whole blocks go straight into the state.
  while (n >= rate_) {
    xor_lanes(state_, in, rate_);
    keccak_f1600(state_);
    in += rate_;
    n -= rate_;
  }
  // Fewer than rate_ bytes remain, so absorb() never returns with a full buffer and finalize() has
  // room for the domain byte.
  if (n > 0) std::memcpy(buffer_, in, n);
  position_ = n;
}

void Sponge::finalize(std::uint8_t domain) noexcept {
  std::memset(buffer_ + position_, 0, rate_ - position_);
  buffer_[position_] ^= domain;
  // With rate_ - 1 bytes waiting, both padding values share the last byte, and XOR keeps both:
  // 0x06 and 0x80 give 0x86.
  buffer_[rate_ - 1] ^= 0x80;
  xor_lanes(state_, buffer_, rate_);
  // Marks the buffer as used up, so the next squeeze() runs the permutation still due on the
  // padded block.
  position_ = rate_;
}

void Sponge::squeeze(std::span<std::uint8_t> output) noexcept {
  std::uint8_t* out = output.data();
  std::size_t n = output.size();
  while (n > 0) {
    if (position_ == rate_) {
      keccak_f1600(state_);
      extract_lanes(state_, buffer_, rate_);
      position_ = 0;
    }
    const std::size_t take = n < rate_ - position_ ? n : rate_ - position_;
    std::memcpy(out, buffer_ + position_, take);
    position_ += take;
    out += take;
    n -= take;
  }
}

// Bypasses buffer_, so bytes left there by a partial squeeze() would be lost.
void Sponge::squeeze_blocks(std::uint8_t* out, std::size_t n) noexcept {
  for (std::size_t b = 0; b < n; ++b) {
    keccak_f1600(state_);
    extract_lanes(state_, out + b * rate_, rate_);
  }
  position_ = rate_;
}

void Sponge::wipe() noexcept {
  mlkem768::wipe(state_, sizeof state_);
  mlkem768::wipe(buffer_, sizeof buffer_);
  mlkem768::wipe(&position_, sizeof position_);
  mlkem768::wipe(&rate_, sizeof rate_);
}

// The extra permutation is for the padded block, present even when the input fills its blocks
// exactly: 272 bytes take 272 / 136 + 1 = 3.
Sha3Steps::Sha3Steps(std::span<const std::uint8_t> input) noexcept
    : state_{}, next_(input.data()), left_(input.size()), remaining_(input.size() / rate_sha3_256 + 1) {
  take_next();
}

Sha3Steps::~Sha3Steps() {
  mlkem768::wipe(state_, sizeof state_);
}

// The next whole block, or the last one: the rest of the input, padded.
void Sha3Steps::take_next() noexcept {
  if (left_ >= rate_sha3_256) {
    xor_lanes(state_, next_, rate_sha3_256);
    next_ += rate_sha3_256;
    left_ -= rate_sha3_256;
    return;
  }
  std::uint8_t block[rate_sha3_256] = {};
  if (left_ > 0) std::memcpy(block, next_, left_);
  block[left_] ^= domain_sha3;
  block[rate_sha3_256 - 1] ^= 0x80;
  xor_lanes(state_, block, rate_sha3_256);
  left_ = 0;
  mlkem768::wipe(block, sizeof block);
}

void Sha3Steps::permuted() noexcept {
  // After the last permutation nothing more is XORed in, so the state holds the digest.
  if (--remaining_ > 0) take_next();
}

void Sha3Steps::finish() noexcept {
  while (!done()) {
    keccak_f1600(state_);
    permuted();
  }
}

void Sha3Steps::digest(std::uint8_t out[32]) const noexcept {
  extract_lanes(state_, out, 32);
}

// The inputs are absorbed back to back, so only their concatenation matters, not where a ends.
void sha3_512(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint8_t out[64]) noexcept {
  Sponge s(rate_sha3_512);
  s.absorb(a);
  s.absorb(b);
  s.finalize(domain_sha3);
  s.squeeze({out, 64});
}

void sha3_256(std::span<const std::uint8_t> in, std::uint8_t out[32]) noexcept {
  Sponge s(rate_sha3_256);
  s.absorb(in);
  s.finalize(domain_sha3);
  s.squeeze({out, 32});
}

void shake256_32(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint8_t out[32]) noexcept {
  Sponge s(rate_shake256);
  s.absorb(a);
  s.absorb(b);
  s.finalize(domain_shake);
  s.squeeze({out, 32});
}

// The 33 input bytes fit one block and 128 output bytes are below the rate of 136, so one
// permutation suffices.
void prf(const std::uint8_t seed[32], std::uint8_t n, std::uint8_t out[128]) noexcept {
  Sponge s(rate_shake256);
  s.absorb({seed, 32});
  s.absorb({&n, 1});
  s.finalize(domain_shake);
  s.squeeze({out, 128});
}

}  // namespace brimlock_net::mlkem768
