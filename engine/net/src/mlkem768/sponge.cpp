#include "mlkem768/sponge.hpp"

#include <bit>
#include <cstring>

#include "brimlock_net/mlkem768.hpp"

namespace brimlock_net::mlkem768 {
namespace {

constexpr std::uint64_t round_constants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

inline std::uint64_t load64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

inline void store64(std::uint8_t* p, std::uint64_t v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, 8);
}

// XORs n bytes (a multiple of 8) into the first lanes.
inline void xor_lanes(std::uint64_t* state, const std::uint8_t* in, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n / 8; ++i) state[i] ^= load64(in + 8 * i);
}

inline void extract_lanes(const std::uint64_t* state, std::uint8_t* out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n / 8; ++i) store64(out + 8 * i, state[i]);
}

}  // namespace

// Two rounds per loop pass with the lanes in named locals, so the compiler
// keeps the whole state in registers: theta, rho and pi are folded into the
// loads of each output row, chi and iota into its stores.
void keccak_f1600(std::uint64_t s[25]) noexcept {
  using std::rotl;
  std::uint64_t Aba = s[0], Abe = s[1], Abi = s[2], Abo = s[3], Abu = s[4];
  std::uint64_t Aga = s[5], Age = s[6], Agi = s[7], Ago = s[8], Agu = s[9];
  std::uint64_t Aka = s[10], Ake = s[11], Aki = s[12], Ako = s[13], Aku = s[14];
  std::uint64_t Ama = s[15], Ame = s[16], Ami = s[17], Amo = s[18], Amu = s[19];
  std::uint64_t Asa = s[20], Ase = s[21], Asi = s[22], Aso = s[23], Asu = s[24];
  std::uint64_t Eba, Ebe, Ebi, Ebo, Ebu, Ega, Ege, Egi, Ego, Egu, Eka, Eke, Eki, Eko, Eku;
  std::uint64_t Ema, Eme, Emi, Emo, Emu, Esa, Ese, Esi, Eso, Esu;
  std::uint64_t Ca, Ce, Ci, Co, Cu, Da, De, Di, Do, Du;

#define BRIMLOCK_KECCAK_ROUND(A, E, rc)                                                     \
  Ca = A##ba ^ A##ga ^ A##ka ^ A##ma ^ A##sa;                                               \
  Ce = A##be ^ A##ge ^ A##ke ^ A##me ^ A##se;                                               \
  Ci = A##bi ^ A##gi ^ A##ki ^ A##mi ^ A##si;                                               \
  Co = A##bo ^ A##go ^ A##ko ^ A##mo ^ A##so;                                               \
  Cu = A##bu ^ A##gu ^ A##ku ^ A##mu ^ A##su;                                               \
  Da = Cu ^ rotl(Ce, 1);                                                                    \
  De = Ca ^ rotl(Ci, 1);                                                                    \
  Di = Ce ^ rotl(Co, 1);                                                                    \
  Do = Ci ^ rotl(Cu, 1);                                                                    \
  Du = Co ^ rotl(Ca, 1);                                                                    \
  Ca = A##ba ^ Da;                                                                          \
  Ce = rotl(A##ge ^ De, 44);                                                                \
  Ci = rotl(A##ki ^ Di, 43);                                                                \
  Co = rotl(A##mo ^ Do, 21);                                                                \
  Cu = rotl(A##su ^ Du, 14);                                                                \
  E##ba = Ca ^ (~Ce & Ci) ^ (rc);                                                           \
  E##be = Ce ^ (~Ci & Co);                                                                  \
  E##bi = Ci ^ (~Co & Cu);                                                                  \
  E##bo = Co ^ (~Cu & Ca);                                                                  \
  E##bu = Cu ^ (~Ca & Ce);                                                                  \
  Ca = rotl(A##bo ^ Do, 28);                                                                \
  Ce = rotl(A##gu ^ Du, 20);                                                                \
  Ci = rotl(A##ka ^ Da, 3);                                                                 \
  Co = rotl(A##me ^ De, 45);                                                                \
  Cu = rotl(A##si ^ Di, 61);                                                                \
  E##ga = Ca ^ (~Ce & Ci);                                                                  \
  E##ge = Ce ^ (~Ci & Co);                                                                  \
  E##gi = Ci ^ (~Co & Cu);                                                                  \
  E##go = Co ^ (~Cu & Ca);                                                                  \
  E##gu = Cu ^ (~Ca & Ce);                                                                  \
  Ca = rotl(A##be ^ De, 1);                                                                 \
  Ce = rotl(A##gi ^ Di, 6);                                                                 \
  Ci = rotl(A##ko ^ Do, 25);                                                                \
  Co = rotl(A##mu ^ Du, 8);                                                                 \
  Cu = rotl(A##sa ^ Da, 18);                                                                \
  E##ka = Ca ^ (~Ce & Ci);                                                                  \
  E##ke = Ce ^ (~Ci & Co);                                                                  \
  E##ki = Ci ^ (~Co & Cu);                                                                  \
  E##ko = Co ^ (~Cu & Ca);                                                                  \
  E##ku = Cu ^ (~Ca & Ce);                                                                  \
  Ca = rotl(A##bu ^ Du, 27);                                                                \
  Ce = rotl(A##ga ^ Da, 36);                                                                \
  Ci = rotl(A##ke ^ De, 10);                                                                \
  Co = rotl(A##mi ^ Di, 15);                                                                \
  Cu = rotl(A##so ^ Do, 56);                                                                \
  E##ma = Ca ^ (~Ce & Ci);                                                                  \
  E##me = Ce ^ (~Ci & Co);                                                                  \
  E##mi = Ci ^ (~Co & Cu);                                                                  \
  E##mo = Co ^ (~Cu & Ca);                                                                  \
  E##mu = Cu ^ (~Ca & Ce);                                                                  \
  Ca = rotl(A##bi ^ Di, 62);                                                                \
  Ce = rotl(A##go ^ Do, 55);                                                                \
  Ci = rotl(A##ku ^ Du, 39);                                                                \
  Co = rotl(A##ma ^ Da, 41);                                                                \
  Cu = rotl(A##se ^ De, 2);                                                                 \
  E##sa = Ca ^ (~Ce & Ci);                                                                  \
  E##se = Ce ^ (~Ci & Co);                                                                  \
  E##si = Ci ^ (~Co & Cu);                                                                  \
  E##so = Co ^ (~Cu & Ca);                                                                  \
  E##su = Cu ^ (~Ca & Ce);

  for (int round = 0; round < 24; round += 2) {
    BRIMLOCK_KECCAK_ROUND(A, E, round_constants[round])
    BRIMLOCK_KECCAK_ROUND(E, A, round_constants[round + 1])
  }
#undef BRIMLOCK_KECCAK_ROUND

  s[0] = Aba, s[1] = Abe, s[2] = Abi, s[3] = Abo, s[4] = Abu;
  s[5] = Aga, s[6] = Age, s[7] = Agi, s[8] = Ago, s[9] = Agu;
  s[10] = Aka, s[11] = Ake, s[12] = Aki, s[13] = Ako, s[14] = Aku;
  s[15] = Ama, s[16] = Ame, s[17] = Ami, s[18] = Amo, s[19] = Amu;
  s[20] = Asa, s[21] = Ase, s[22] = Asi, s[23] = Aso, s[24] = Asu;
}

Sponge::Sponge(std::size_t rate) noexcept : state_{}, buffer_{}, position_(0), rate_(rate) {}

void Sponge::absorb(std::span<const std::uint8_t> input) noexcept {
  const std::uint8_t* in = input.data();
  std::size_t n = input.size();
  if (position_ > 0) {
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
  if (n > 0) std::memcpy(buffer_, in, n);
  position_ = n;
}

void Sponge::finalize(std::uint8_t domain) noexcept {
  std::memset(buffer_ + position_, 0, rate_ - position_);
  buffer_[position_] ^= domain;
  buffer_[rate_ - 1] ^= 0x80;
  xor_lanes(state_, buffer_, rate_);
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

void sha3_512(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
              std::uint8_t out[64]) noexcept {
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

void shake256_32(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                 std::uint8_t out[32]) noexcept {
  Sponge s(rate_shake256);
  s.absorb(a);
  s.absorb(b);
  s.finalize(domain_shake);
  s.squeeze({out, 32});
}

void prf(const std::uint8_t seed[32], std::uint8_t n, std::uint8_t out[128]) noexcept {
  Sponge s(rate_shake256);
  s.absorb({seed, 32});
  s.absorb({&n, 1});
  s.finalize(domain_shake);
  s.squeeze({out, 128});
}

}  // namespace brimlock_net::mlkem768
