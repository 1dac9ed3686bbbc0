// ML-KEM-768 key generation, encapsulation and decapsulation (FIPS 203,
// k = 3, eta1 = eta2 = 2, du = 10, dv = 4).

#include "brimlock_net/mlkem768.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

#include "mlkem768/poly.hpp"
#include "mlkem768/sponge.hpp"

namespace brimlock_net::mlkem768 {
namespace {

constexpr std::size_t poly_bytes = 384;
constexpr std::size_t u_bytes = 3 * 320;

// Wipes a stack object when the scope ends, on every path.
class WipedOnExit {
 public:
  template <typename T>
  explicit WipedOnExit(T& object) noexcept : data_(&object), size_(sizeof object) {}
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;
  ~WipedOnExit() { wipe(data_, size_); }

 private:
  void* data_;
  std::size_t size_;
};

// Keeps the compiler from reasoning about a value, so a comparison result
// cannot be turned back into a branch.
template <typename T>
inline T value_barrier(T v) noexcept {
  __asm__("" : "+r"(v));
  return v;
}

void random_bytes(std::uint8_t* out, std::size_t n) {
  // OpenSSL's private DRBG is per thread. Without randomness there is no
  // safe key or ciphertext to return, and the interface has no failure.
  if (RAND_priv_bytes(out, static_cast<int>(n)) != 1) std::abort();
}

// PRF_2(seed, first + i) for i < count (at most 8), four at a time; the
// spare slots of the last group repeat its last counter.
void noise_bytes(const std::uint8_t seed[32], int first, int count, std::uint8_t out[][128]) noexcept {
  for (int group = 0; group < count; group += 4) {
    std::uint8_t n[4];
    std::uint8_t* dest[4];
    for (int k = 0; k < 4; ++k) {
      const int i = group + k < count ? group + k : count - 1;
      n[k] = static_cast<std::uint8_t>(first + i);
      dest[k] = out[i];
    }
    prf_x4(seed, n, dest);
  }
}

// K-PKE.Encrypt with a decoded public vector and the matrix A^T sampled
// from its rho: the ciphertext of message m under randomness r.
void encrypt(const Poly t_hat[3], const Poly (*transposed)[3], const std::uint8_t m[32], const std::uint8_t r[32],
             std::uint8_t out[ciphertext_size]) noexcept {
  Poly y[3], e1[3], e2, acc;
  MulOperand yg[3];
  std::uint8_t noise[7][128];
  WipedOnExit w1(y), w2(e1), w3(e2), w4(acc), w5(yg), w6(noise);

  // y[i] from PRF(r, i), e1[i] from PRF(r, 3 + i), e2 from PRF(r, 6).
  noise_bytes(r, 0, 7, noise);
  for (int i = 0; i < 3; ++i) {
    sample_cbd2(noise[i], y[i]);
    ntt(y[i]);
    prepare_operand(y[i], yg[i]);
    sample_cbd2(noise[3 + i], e1[i]);
  }
  sample_cbd2(noise[6], e2);

  // u[i] = NTT^-1(sum_j M[i][j] o y[j]) + e1[i], M[i][j] = SampleNTT(rho || i || j).
  for (int i = 0; i < 3; ++i) {
    multiply_accumulate3(transposed[i], yg, acc);
    inverse_ntt(acc);
    add(acc, e1[i]);
    compress_encode10(acc, out + 320 * i);
  }

  // v = NTT^-1(sum_j t[j] o y[j]) + e2 + Decompress1(m).
  multiply_accumulate3(t_hat, yg, acc);
  inverse_ntt(acc);
  add(acc, e2);
  decode_decompress1(m, e2);  // e2 is spent; reuse it for mu
  add(acc, e2);
  compress_encode4(acc, out + u_bytes);
}

}  // namespace

void wipe(void* data, std::size_t n) noexcept {
#if defined(__GLIBC__)
  // The C library's zeroing runs at memset's speed (wide stores), where
  // OPENSSL_cleanse stores eight bytes at a time: each encapsulation wipes
  // about 8 KB of noise and products.
  explicit_bzero(data, n);
#else
  OPENSSL_cleanse(data, n);
#endif
}

void Poly::wipe() noexcept {
  mlkem768::wipe(coeffs.data(), sizeof coeffs);
}

DecapsulationKey DecapsulationKey::generate() {
  Seed seed;
  random_bytes(seed.data(), seed.size());
  return DecapsulationKey(seed.view());
}

DecapsulationKey DecapsulationKey::from_seed(SeedView seed) noexcept {
  return DecapsulationKey(seed);
}

DecapsulationKey::DecapsulationKey(SeedView seed) noexcept {
  const std::uint8_t* d = seed.data();
  const std::uint8_t* z = seed.data() + 32;

  // rho || sigma = G(d || 3).
  std::uint8_t rho_sigma[64];
  Poly e[3];
  Poly matrix[3][3];
  MulOperand sg[3];
  std::uint8_t noise[6][128];
  WipedOnExit w1(rho_sigma), w2(e), w3(sg), w4(noise);
  const std::uint8_t k = 3;
  sha3_512({d, 32}, {&k, 1}, rho_sigma);
  const std::uint8_t* rho = rho_sigma;
  const std::uint8_t* sigma = rho_sigma + 32;

  // s[i] from PRF(sigma, i), e[i] from PRF(sigma, 3 + i).
  noise_bytes(sigma, 0, 6, noise);
  for (int i = 0; i < 3; ++i) {
    sample_cbd2(noise[i], s_hat_[i]);
    ntt(s_hat_[i]);
    prepare_operand(s_hat_[i], sg[i]);
    sample_cbd2(noise[3 + i], e[i]);
    ntt(e[i]);
  }

  // t[i] = sum_j A[i][j] o s[j] + e[i], A[i][j] = SampleNTT(rho || j || i).
  sample_matrix(rho, false, matrix);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) a_transposed_[j][i] = matrix[i][j];
  }
  for (int i = 0; i < 3; ++i) {
    multiply_accumulate3(matrix[i], sg, t_hat_[i]);
    add(t_hat_[i], e[i]);
    encode12(t_hat_[i], ek_.data() + poly_bytes * i);
  }
  std::memcpy(ek_.data() + 3 * poly_bytes, rho, 32);
  sha3_256(ek_, h_.data());
  std::memcpy(z_.data(), z, 32);
}

DecapsulationKey::~DecapsulationKey() {
  for (auto& p : s_hat_) p.wipe();
  for (auto& p : t_hat_) p.wipe();
  wipe(a_transposed_, sizeof a_transposed_);
  wipe(ek_.data(), ek_.size());
  wipe(h_.data(), h_.size());
  wipe(z_.data(), z_.size());
}

SharedSecret DecapsulationKey::decapsulate(CiphertextView c) const noexcept {
  // m' = K-PKE.Decrypt(s, c): w = v' - NTT^-1(sum_i s[i] o NTT(u'[i])).
  Poly u[3], w, v;
  MulOperand sg[3];
  std::uint8_t m[32];
  std::uint8_t g_out[64];  // K' || r'
  std::uint8_t k_bar[32];
  Ciphertext c2;
  WipedOnExit w1(u), w2(w), w3(v), w4(sg), w5(m), w6(g_out), w7(k_bar), w8(c2);

  for (int i = 0; i < 3; ++i) {
    decode_decompress10(c.data() + 320 * i, u[i]);
    ntt(u[i]);
    prepare_operand(s_hat_[i], sg[i]);
  }
  multiply_accumulate3(u, sg, w);
  inverse_ntt(w);
  decode_decompress4(c.data() + u_bytes, v);
  subtract(v, w);
  compress_encode1(v, m);

  // K' || r' = G(m' || h); K-bar = J(z || c).
  sha3_512(m, h_, g_out);
  shake256_32(z_, c, k_bar);

  // Re-encrypt from the stored t and compare all 1088 bytes.
  encrypt(t_hat_, a_transposed_, m, g_out + 32, c2.data());
  std::uint8_t equal = 1;
  for (std::size_t i = 0; i < ciphertext_size; ++i) {
    const unsigned diff = static_cast<unsigned>(c[i] ^ c2[i]);
    equal &= value_barrier(static_cast<std::uint8_t>((diff - 1u) >> 31));
  }
  equal = value_barrier(equal);
  const auto mask = static_cast<std::uint8_t>(0u - equal);  // all ones when equal

  SharedSecret k;
  for (std::size_t i = 0; i < shared_secret_size; ++i) {
    const std::uint8_t kp = g_out[i];
    k[i] = static_cast<std::uint8_t>(kp ^ ((kp ^ k_bar[i]) & static_cast<std::uint8_t>(~mask)));
  }
  return k;
}

std::optional<Encapsulation> encapsulate(EncapsulationKeyView encapsulation_key) {
  Message m;
  random_bytes(m.data(), m.size());
  return encapsulate_deterministic(encapsulation_key, m);
}

std::optional<Encapsulation> encapsulate_deterministic(EncapsulationKeyView ek, MessageView m) noexcept {
  // The modulus check of FIPS 203: every 12-bit value below q.
  Poly t_hat[3];
  for (int i = 0; i < 3; ++i) {
    if (!decode12(ek.data() + poly_bytes * i, t_hat[i])) return std::nullopt;
  }

  // The matrix A^T from rho, with H(ek) computed beside its sampling: both
  // need only the key.
  Poly matrix[3][3];
  std::uint8_t h[32];
  {
    Sha3Steps hash(ek);
    sample_matrix(ek.data() + 3 * poly_bytes, true, matrix, &hash);
    hash.finish();
    hash.digest(h);
  }

  // K || r = G(m || H(ek)).
  std::uint8_t g_out[64];
  WipedOnExit w1(g_out);
  sha3_512(m, h, g_out);

  std::optional<Encapsulation> result(std::in_place);
  encrypt(t_hat, matrix, m.data(), g_out + 32, result->ciphertext.data());
  std::memcpy(result->shared_secret.data(), g_out, 32);
  return result;
}

}  // namespace brimlock_net::mlkem768
