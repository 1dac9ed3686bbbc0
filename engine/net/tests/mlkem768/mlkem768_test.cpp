// Our ML-KEM-768 against OpenSSL 3.5's: the same keys, ciphertexts and
// secrets byte for byte, the same implicit rejection, the modulus check, and
// the promises about memory (no allocation, wiped keys).

#include "brimlock_net/mlkem768.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <random>
#include <string>

#include "mlkem768/poly.hpp"
#include "openssl_mlkem.hpp"
#include "testing/HeapWatch.hpp"

namespace brimlock_net::mlkem768 {
namespace {

using testing::openssl_mlkem_decapsulate;
using testing::openssl_mlkem_encapsulate;
using testing::openssl_mlkem_from_seed;
using testing::openssl_mlkem_public;
using testing::openssl_mlkem_public_key;

// Takes one 64-bit draw per byte and keeps its low 8 bits, so N bytes move the generator on N
// steps. The tests seed it with a constant, so adding or reordering calls changes the inputs of
// every later round.
template <std::size_t N>
std::array<std::uint8_t, N> random_array(std::mt19937_64& rng) {
  std::array<std::uint8_t, N> a{};
  for (auto& b : a) b = static_cast<std::uint8_t>(rng());
  return a;
}

// Copies a secret into a plain array, so that it can be compared with OpenSSL's std::array results
// by the gtest macros.
template <std::size_t N>
std::array<std::uint8_t, N> bytes_of(const SecretBytes<N>& s) {
  std::array<std::uint8_t, N> a{};
  std::copy_n(s.data(), N, a.begin());
  return a;
}

// SHAKE256 over a and then b, cut to 32 bytes. Two updates absorb the same stream as one over the
// joined bytes, so no joined buffer is needed. With z and a ciphertext as arguments this is J,
// computed without either side's decapsulation.
std::array<std::uint8_t, 32> shake256_32(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::array<std::uint8_t, 32> out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestInit_ex(ctx, EVP_shake256(), nullptr), 1);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  EVP_DigestUpdate(ctx, b.data(), b.size());
  EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
  EVP_MD_CTX_free(ctx);
  return out;
}

TEST(MlKem768, AgreesWithOpenSslOnRandomSeeds) {
  std::mt19937_64 rng(20250813);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const auto seed = random_array<64>(rng);
    const auto m = random_array<32>(rng);

    const auto ours = DecapsulationKey::from_seed(seed);
    const auto theirs = openssl_mlkem_from_seed(seed);
    const auto ek = openssl_mlkem_public_key(theirs.get());
    ASSERT_TRUE(std::ranges::equal(ours.encapsulation_key(), ek));

    // Both sides get the same ek and m, and the keys are already known to match, so a difference
    // from here on lies in encapsulation or decapsulation.
    const auto enc = encapsulate_deterministic(ek, m);
    const auto their_enc = openssl_mlkem_encapsulate(theirs.get(), m);
    // Has to be an ASSERT: both optionals are dereferenced below.
    ASSERT_TRUE(enc && their_enc);
    ASSERT_EQ(enc->ciphertext, their_enc->ciphertext);
    ASSERT_EQ(bytes_of(enc->shared_secret), their_enc->shared_secret);
    ASSERT_EQ(bytes_of(ours.decapsulate(enc->ciphertext)), their_enc->shared_secret);

    // One flipped bit anywhere: both give J(z || c'), and ours gives it every time.
    auto tampered = enc->ciphertext;
    // Picks one of 1088 * 8 = 8704 bits. Bit 13, for example, is byte 1 with mask 1 << 5 = 0x20.
    const auto bit = rng() % (tampered.size() * 8);
    tampered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    const auto rejected = bytes_of(ours.decapsulate(tampered));
    EXPECT_EQ(rejected, openssl_mlkem_decapsulate(theirs.get(), tampered));
    // The seed is d || z, so subspan<32>() is z, its last 32 bytes.
    EXPECT_EQ(rejected, shake256_32(std::span(seed).subspan<32>(), tampered));
    // A rejected ciphertext returns a secret like any other, with no error to look at; only its
    // value tells the two cases apart.
    EXPECT_NE(rejected, their_enc->shared_secret);
    EXPECT_EQ(bytes_of(ours.decapsulate(tampered)), rejected);
  }
}

// The same agreement with each arithmetic path forced in turn.
TEST(MlKem768, EveryArithmeticPathAgreesWithOpenSsl) {
  // The path in use on entry, held as a string of its own and put back at the end, because
  // use_poly_path changes the choice for later callers too.
  const std::string best = arithmetic_path();
  std::mt19937_64 rng(20260101);
  for (const auto& path : poly_paths()) {
    SCOPED_TRACE(path.name);
    ASSERT_TRUE(use_poly_path(path.name));
    EXPECT_STREQ(arithmetic_path(), path.name);
    for (int round = 0; round < 40; ++round) {
      const auto seed = random_array<64>(rng);
      const auto m = random_array<32>(rng);
      const auto ours = DecapsulationKey::from_seed(seed);
      const auto theirs = openssl_mlkem_from_seed(seed);
      const auto ek = openssl_mlkem_public_key(theirs.get());
      ASSERT_TRUE(std::ranges::equal(ours.encapsulation_key(), ek));
      const auto enc = encapsulate_deterministic(ek, m);
      const auto their_enc = openssl_mlkem_encapsulate(theirs.get(), m);
      ASSERT_TRUE(enc && their_enc);
      ASSERT_EQ(enc->ciphertext, their_enc->ciphertext);
      ASSERT_EQ(bytes_of(ours.decapsulate(enc->ciphertext)), their_enc->shared_secret);
      auto tampered = enc->ciphertext;
      // XOR with a nonzero mask changes the byte whatever it held, so the ciphertext is certain to
      // differ from the real one.
      tampered[rng() % tampered.size()] ^= 0x10;
      EXPECT_EQ(bytes_of(ours.decapsulate(tampered)), openssl_mlkem_decapsulate(theirs.get(), tampered));
    }
  }
  // An unknown name is refused with false.
  EXPECT_FALSE(use_poly_path("no such path"));
  ASSERT_TRUE(use_poly_path(best));
}

TEST(MlKem768, RandomKeysAndMessagesRoundTripWithOpenSsl) {
  const auto a = DecapsulationKey::generate();
  const auto b = DecapsulationKey::generate();
  EXPECT_FALSE(std::ranges::equal(a.encapsulation_key(), b.encapsulation_key()));

  // OpenSSL encapsulates to our random key; we decapsulate, and the reverse.
  const auto their_pub = openssl_mlkem_public(a.encapsulation_key());
  ASSERT_TRUE(their_pub);
  // The braces set the first byte to 7 and the other 31 to zero; any fixed m will do here.
  const auto m = std::array<std::uint8_t, 32>{7};
  const auto theirs = openssl_mlkem_encapsulate(their_pub.get(), m);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(bytes_of(a.decapsulate(theirs->ciphertext)), theirs->shared_secret);

  const auto their_key = openssl_mlkem_from_seed(std::array<std::uint8_t, 64>{1, 2, 3});
  const auto ours = encapsulate(openssl_mlkem_public_key(their_key.get()));
  ASSERT_TRUE(ours);
  EXPECT_EQ(openssl_mlkem_decapsulate(their_key.get(), ours->ciphertext), bytes_of(ours->shared_secret));
  // encapsulate draws its own randomness, so a second call with the same key must give another
  // ciphertext.
  const auto again = encapsulate(openssl_mlkem_public_key(their_key.get()));
  EXPECT_NE(again->ciphertext, ours->ciphertext);
}

// Sets the 12-bit value at index i (0..767) of an encoded key.
void set_value(EncapsulationKey& ek, std::size_t i, unsigned v) {
  // Two 12-bit values share three bytes, so value i starts at byte 3 * (i / 2): 767 lies in bytes
  // 1149 to 1151, just before the key's last 32 bytes. The masks keep the neighbour's half of the
  // middle byte. 3329 is 0xD01: at an even index p[0] becomes 0x01 and the low half of p[1] 0xD;
  // at an odd one the high half of p[1] becomes 1 and p[2] 0xD0.
  std::uint8_t* p = ek.data() + 3 * (i / 2);
  if (i % 2 == 0) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>((p[1] & 0xF0) | (v >> 8));
  } else {
    p[1] = static_cast<std::uint8_t>((p[1] & 0x0F) | ((v & 15) << 4));
    p[2] = static_cast<std::uint8_t>(v >> 4);
  }
}

TEST(MlKem768, EncapsulationChecksEveryKeyValueBelowTheModulus) {
  const auto key = DecapsulationKey::from_seed(std::array<std::uint8_t, 64>{9});
  // The modulus is 3329, so 3328 is the largest value accepted and 4095 the largest that 12 bits
  // hold. Indices 0 and 767 are the ends of the key; 255 and 256 lie on either side of the border
  // between its first two polynomials.
  const struct {
    std::size_t index;
    unsigned value;
    bool accepted;
  } cases[] = {
      {0, 3328, true},    {767, 3328, true},  {0, 3329, false},   {1, 3329, false},
      {255, 4095, false}, {256, 3500, false}, {767, 3329, false}, {766, 4095, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "value " << c.value << " at " << c.index);
    // A fresh copy for each case, so that a bad value from one row cannot decide the next.
    EncapsulationKey ek;
    std::ranges::copy(key.encapsulation_key(), ek.begin());
    set_value(ek, c.index, c.value);
    EXPECT_EQ(encapsulate_deterministic(ek, std::array<std::uint8_t, 32>{}).has_value(), c.accepted);
    EXPECT_EQ(encapsulate(ek).has_value(), c.accepted);
    EXPECT_EQ(openssl_mlkem_public(ek) != nullptr, c.accepted);  // OpenSSL's import check agrees
  }
}

TEST(MlKem768, OperationsAllocateNothingAndKeysAreWipedWhenDropped) {
  const std::array<std::uint8_t, 64> seed{0x42, 0x17};
  // The objects are built in buffers the test owns, so their bytes can still be read after the
  // destructors have run.
  alignas(DecapsulationKey) std::byte storage[sizeof(DecapsulationKey)];
  alignas(SharedSecret) std::byte secret_storage[sizeof(SharedSecret)];

  // An optional, so that the watch can be ended before the checks. No gtest macro runs while it
  // counts, since those may allocate themselves.
  std::optional<brimlock::testing::HeapWatch> heap(std::in_place);
  auto* key = new (storage) DecapsulationKey(DecapsulationKey::from_seed(seed));
  const auto enc = encapsulate_deterministic(key->encapsulation_key(), std::array<std::uint8_t, 32>{5});
  auto* secret = new (secret_storage) SharedSecret(key->decapsulate(enc->ciphertext));
  const int allocations = heap->count();
  heap.reset();
  if (brimlock::testing::HeapWatch::available()) {
    EXPECT_EQ(allocations, 0);
  }
  // Shows that the watched calls did the real work and agreed on a secret.
  EXPECT_TRUE(std::ranges::equal(secret->view(), enc->shared_secret.view()));

  // Without this, the all-zero check after the destructor would also pass for storage that was
  // never filled.
  EXPECT_TRUE(std::ranges::any_of(storage, [](std::byte b) { return b != std::byte{0}; }));
  // Placement new leaves destruction to the caller, so each destructor is called by hand, once.
  key->~DecapsulationKey();
  secret->~SharedSecret();
  EXPECT_TRUE(std::ranges::all_of(storage, [](std::byte b) { return b == std::byte{0}; }));
  EXPECT_TRUE(std::ranges::all_of(secret_storage, [](std::byte b) { return b == std::byte{0}; }));
}

}  // namespace
}  // namespace brimlock_net::mlkem768
