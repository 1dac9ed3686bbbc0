// The sponge against OpenSSL's SHA-3 at the lengths where block handling can
// go wrong, and the division-free compression formulas against their exact
// rational definitions for every input.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mlkem768/poly.hpp"
#include "mlkem768/sponge.hpp"

namespace brimlock_net::mlkem768 {
namespace {

// The reference the sponge is held against. For an extendable function OpenSSL writes as many
// bytes as asked. For a fixed hash it writes the full digest whatever the vector's size, so
// out_len must then be the digest's own length.
std::vector<std::uint8_t> openssl_digest(const EVP_MD* md, const std::vector<std::uint8_t>& in, std::size_t out_len,
                                         bool xof) {
  std::vector<std::uint8_t> out(out_len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, in.data(), in.size());
  if (xof) {
    EVP_DigestFinalXOF(ctx, out.data(), out.size());
  } else {
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

TEST(MlKem768Sponge, MatchesOpenSslSha3AtBlockBoundaries) {
  // The output lengths of the SHAKE rows make squeezing cross blocks: 300 bytes are two blocks of
  // 136 and 28 more, and 3 * 168 + 5 ends five bytes into the fourth block.
  const struct {
    const char* name;
    const EVP_MD* md;
    std::size_t rate;
    std::uint8_t domain;
    std::size_t out_len;
    bool xof;
  } functions[] = {
      {"SHA3-512", EVP_sha3_512(), rate_sha3_512, domain_sha3, 64, false},
      {"SHA3-256", EVP_sha3_256(), rate_sha3_256, domain_sha3, 32, false},
      {"SHAKE256", EVP_shake256(), rate_shake256, domain_shake, 300, true},
      {"SHAKE128", EVP_shake128(), rate_shake128, domain_shake, 3 * 168 + 5, true},
  };
  for (const auto& f : functions) {
    // One byte short of the rate leaves a single byte for the padding, so the domain bits and the
    // final bit share it. Exactly the rate fills the block, and the padding needs a block of its
    // own.
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, f.rate - 1, f.rate, f.rate + 1, 2 * f.rate,
                            std::size_t{1184}, std::size_t{1120}}) {
      SCOPED_TRACE(::testing::Message() << f.name << " over " << len << " bytes");
      std::vector<std::uint8_t> in(len);
      // The factor is odd, so the pattern repeats only after 256 bytes, which is no multiple of a
      // rate; pieces lost or put in the wrong place change the input.
      for (std::size_t i = 0; i < len; ++i) in[i] = static_cast<std::uint8_t>(i * 31 + 7);
      const auto expected = openssl_digest(f.md, in, f.out_len, f.xof);

      // Absorbed in uneven pieces, squeezed in uneven pieces.
      Sponge s(f.rate);
      // The pieces are 1, 3, 7, 15, 31 and so on, starting at 0, 1, 4, 11, 26, so they straddle
      // block ends at odd places; the last one is cut to what is left. For an empty input absorb()
      // is not called at all.
      for (std::size_t at = 0, piece = 1; at < len; at += piece, piece = piece * 2 + 1)
        s.absorb(std::span(in).subspan(at, std::min(piece, len - at)));
      // Padding closes the input, so this comes after the last absorb() and before the first
      // squeeze().
      s.finalize(f.domain);
      std::vector<std::uint8_t> out(f.out_len);
      // The pieces are 13, 63, 113 bytes and so on, so one call may end inside a block and the
      // next must go on from there.
      for (std::size_t at = 0, piece = 13; at < out.size(); at += piece, piece += 50)
        s.squeeze(std::span(out).subspan(at, std::min(piece, out.size() - at)));
      EXPECT_EQ(out, expected);
    }
  }
}

// Four sponges in step against four single ones: inputs that end on, just
// before and just after a lane boundary, up to one byte short of a block,
// squeezed by whole blocks and then by lanes.
TEST(MlKem768Sponge, FourSpongesInStepMatchSingleOnes) {
  for (const std::size_t rate : {rate_shake128, rate_shake256}) {
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{33}, std::size_t{34}, rate - 1}) {
      SCOPED_TRACE(::testing::Message() << "rate " << rate << ", " << length << " bytes");
      // 168 bytes is the larger of the two rates, and the longest input here is one byte less.
      std::uint8_t inputs[4][168];
      // Each instance gets different bytes, so a lane that ends up in the wrong instance shows.
      for (int k = 0; k < 4; ++k)
        for (std::size_t i = 0; i < sizeof inputs[k]; ++i) inputs[k][i] = static_cast<std::uint8_t>(i * 13 + k * 71);
      const std::uint8_t* const in[4] = {inputs[0], inputs[1], inputs[2], inputs[3]};
      std::vector<std::uint8_t> got[4];
      // Two whole blocks and room for a third, of which the lanes fill only the start.
      for (auto& g : got) g.resize(3 * rate);
      std::uint8_t* const blocks[4] = {got[0].data(), got[1].data(), got[2].data(), got[3].data()};
      std::uint8_t* const lanes[4] = {blocks[0] + 2 * rate, blocks[1] + 2 * rate, blocks[2] + 2 * rate,
                                      blocks[3] + 2 * rate};
      SpongeX4 x4(rate, domain_shake, in, length);
      x4.squeeze_blocks(blocks, 2);
      // Continues the stream where the blocks stopped: five lanes are 40 bytes, written from
      // offset 2 * rate on.
      x4.squeeze_lanes(lanes, 5);
      for (int k = 0; k < 4; ++k) {
        Sponge one(rate);
        one.absorb({inputs[k], length});
        one.finalize(domain_shake);
        // As many bytes as the four-way side has written: for SHAKE128, 2 * 168 + 40 = 376. The
        // rest of the larger buffer is not compared.
        std::vector<std::uint8_t> want(2 * rate + 40);
        one.squeeze(want);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got[k].begin())) << "instance " << k;
      }
    }
  }
}

// SHA3-256 run a permutation at a time, some of them beside a four-way
// permutation, against the whole hash; and the four states beside it
// against the four-way permutation alone.
TEST(MlKem768Sponge, HashInStepsBesideFourWayPermutationsMatchesTheWholeHash) {
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{135}, std::size_t{136}, std::size_t{137}, std::size_t{1184}}) {
    // SHA3-256 takes 136 bytes per permutation and always pads, so 1184 bytes need 9. With 0
    // beside, finish() does all of them, with 3 it does the other 6, and with 20 done() ends the
    // loop first. An input of 135 bytes needs only one permutation, one of 136 already two.
    for (const int beside : {0, 3, 20}) {
      SCOPED_TRACE(::testing::Message() << length << " bytes, up to " << beside << " permutations beside");
      std::vector<std::uint8_t> in(length);
      for (std::size_t i = 0; i < length; ++i) in[i] = static_cast<std::uint8_t>(i * 29 + 3);
      // Both start with the same contents; one is permuted beside the hash, the other alone.
      alignas(64) StateX4 four{}, alone{};
      for (int i = 0; i < 25; ++i)
        for (int k = 0; k < 4; ++k)
          four[i][k] = alone[i][k] = static_cast<std::uint64_t>(i * 4 + k) * 0x9E3779B97F4A7C15ULL;
      Sha3Steps steps(in);
      for (int n = 0; n < beside && !steps.done(); ++n) {
        keccak_f1600_x4_beside(four, steps.state());
        // Tells the hash that its state has been permuted from outside, so that it can go on to
        // its next block. It must follow each permutation, before done() is asked again.
        steps.permuted();
        // One permutation here for each one above, so both four-way states have gone through the
        // same number when they are compared.
        keccak_f1600_x4(alone);
      }
      // Runs the permutations that are still due; the digest may be read only after it.
      steps.finish();
      std::uint8_t got[32], want[32];
      steps.digest(got);
      sha3_256(in, want);
      EXPECT_TRUE(std::equal(want, want + 32, got));
      EXPECT_EQ(std::memcmp(four, alone, sizeof four), 0);
    }
  }
}

TEST(MlKem768Sponge, EveryFourWayPermutationMatchesFourScalarOnes) {
  alignas(64) StateX4 start;
  // A fixed seed, so a failure comes back with the same values on the next run.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (auto& lane : start)
    for (auto& v : lane) v = (x = x * 6364136223846793005ULL + 1442695040888963407ULL);
  std::uint64_t expected[4][25];
  for (int k = 0; k < 4; ++k) {
    // The four-way state is ordered by lane and then instance, the scalar ones by instance and
    // then lane, so the indices swap.
    for (int i = 0; i < 25; ++i) expected[k][i] = start[i][k];
    keccak_f1600(expected[k]);
    // The second permutation takes the first one's output as its input, so a variant that leaves
    // its result in another order than it reads fails here.
    keccak_f1600(expected[k]);
  }
  // With an empty list the loop below would pass without having tested anything.
  ASSERT_FALSE(keccak_x4_variants().empty());
  for (const auto& variant : keccak_x4_variants()) {
    SCOPED_TRACE(variant.name);
    alignas(64) StateX4 state;
    // The variants permute in place, so each starts from a fresh copy.
    std::memcpy(state, start, sizeof state);
    variant.permute(state);
    variant.permute(state);
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 25; ++i) ASSERT_EQ(state[i][k], expected[k][i]) << "instance " << k << " lane " << i;
  }
}

#ifdef BRIMLOCK_MLKEM_SSE2
TEST(MlKem768Arithmetic, VectorTransformAndProductsMatchThePortableOnes) {
  std::uint32_t x = 12345;
  const auto random_poly = [&x] {
    Poly p;
    for (auto& c : p.coeffs) c = static_cast<std::int16_t>((x = x * 1103515245u + 12345u) >> 8) % q;
    return p;
  };
  for (int round = 0; round < 20; ++round) {
    Poly a = random_poly(), b = a;
    // a and b hold the same polynomial, so the two versions must agree on every coefficient, not
    // merely modulo q.
    portable::ntt(a);
    sse2::ntt(b);
    ASSERT_EQ(a.coeffs, b.coeffs) << "forward, round " << round;
    // The inverse runs on the output of the forward transform, which the check above has shown to
    // be the same on both sides.
    portable::inverse_ntt(a);
    sse2::inverse_ntt(b);
    ASSERT_EQ(a.coeffs, b.coeffs) << "inverse, round " << round;

    Poly left[3] = {random_poly(), random_poly(), random_poly()};
    MulOperand right[3];
    for (auto& r : right) prepare_operand(random_poly(), r);
    Poly p1, p2;
    portable::multiply_accumulate3(left, right, p1);
    sse2::multiply_accumulate3(left, right, p2);
    ASSERT_EQ(p1.coeffs, p2.coeffs) << "products, round " << round;
  }
  // The extremes: every coefficient q - 1.
  Poly top;
  // Random values seldom come near the largest sums. The largest reduced coefficient everywhere is
  // a case where an intermediate value too wide for its vector lane would show.
  top.coeffs.fill(q - 1);
  Poly left[3] = {top, top, top};
  MulOperand right[3];
  for (auto& r : right) prepare_operand(top, r);
  Poly p1, p2;
  portable::multiply_accumulate3(left, right, p1);
  sse2::multiply_accumulate3(left, right, p2);
  EXPECT_EQ(p1.coeffs, p2.coeffs);
}
#endif

// Every path the processor runs against the portable code: the transforms
// and products on random and extreme polynomials, rejection sampling on
// streams that end inside a group, reject everything, or start part-full,
// the key's and the message's decoding, the noise sampling and the
// compressions.
TEST(MlKem768Arithmetic, EveryPathMatchesThePortableOne) {
  // One generator feeds all the inputs below, and every path draws on from where the one before it
  // stopped.
  std::uint32_t x = 987654;
  const auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 8; };
  const auto random_poly = [&] {
    Poly p;
    for (auto& c : p.coeffs) c = static_cast<std::int16_t>(next() % q);
    return p;
  };
  Poly top;
  top.coeffs.fill(q - 1);
  Poly zero;
  zero.coeffs.fill(0);
  // Must stop the test on failure, since back() on an empty list is undefined.
  ASSERT_GE(poly_paths().size(), 1u);
  EXPECT_STREQ(poly_paths().back().name, "portable");
  for (const auto& path : poly_paths()) {
    SCOPED_TRACE(path.name);
    for (int round = 0; round < 24; ++round) {
      Poly a = round == 0 ? top : round == 1 ? zero : random_poly();
      Poly b = a;
      portable::ntt(a);
      path.ntt(b);
      ASSERT_EQ(a.coeffs, b.coeffs) << "forward, round " << round;
      // The inverse gets a fresh input instead of the forward result, so the extreme polynomial
      // reaches it directly.
      b = a = round == 0 ? top : random_poly();
      portable::inverse_ntt(a);
      path.inverse_ntt(b);
      ASSERT_EQ(a.coeffs, b.coeffs) << "inverse, round " << round;

      // Round 0 puts the extreme polynomial in the middle product only on the left, but in all
      // three on the right, so large and ordinary terms meet in one sum.
      Poly left[3] = {random_poly(), round == 0 ? top : random_poly(), random_poly()};
      MulOperand right[3];
      for (auto& r : right) prepare_operand(round == 0 ? top : random_poly(), r);
      Poly p1, p2;
      portable::multiply_accumulate3(left, right, p1);
      path.multiply_accumulate3(left, right, p2);
      ASSERT_EQ(p1.coeffs, p2.coeffs) << "products, round " << round;
    }

    struct Stream {
      std::size_t length;
      int start;
      int byte;  // -1: random
    };
    // Three bytes give two 12-bit candidates, and those below q are kept. 100 bytes are 33 groups
    // and one byte over. Bytes of 0xFF make every candidate 4095, so nothing is taken. 171 zero
    // bytes make 114 candidates of value 0, all accepted, which takes the count from 13 to 127. A
    // start of 255 leaves one coefficient to fill.
    for (const Stream s : {Stream{504, 0, -1}, Stream{168, 200, -1}, Stream{100, 0, -1}, Stream{504, 250, -1},
                           Stream{504, 0, 0xFF}, Stream{171, 13, 0x00}, Stream{168, 255, -1}}) {
      std::vector<std::uint8_t> bytes(s.length);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(s.byte < 0 ? next() : static_cast<unsigned>(s.byte));
      std::int16_t want[held_slots] = {}, got[held_slots] = {};
      // The slots already held get known values, so a path that overwrites them is caught by the
      // comparison.
      for (int i = 0; i < s.start; ++i) want[i] = got[i] = static_cast<std::int16_t>(i);
      const int n1 = portable::take_uniform(bytes.data(), bytes.size(), want, s.start);
      const int n2 = path.take_uniform(bytes.data(), bytes.size(), got, s.start);
      ASSERT_EQ(n1, n2) << s.length << " bytes from " << s.start;
      // Only the slots up to the returned count are compared; what a path leaves beyond them does
      // not matter.
      ASSERT_TRUE(std::equal(want, want + n1, got)) << s.length << " bytes from " << s.start;
    }

    // The key's decoding: the same values and the same verdict when one
    // value sits at or past the modulus, at either end or in the middle.
    struct KeyValue {
      int at;  // -1: none set
      std::int16_t value;
    };
    // q - 1 is the largest value that must be accepted, q the smallest that must be refused, and
    // 4095 the largest that 12 bits can hold.
    for (const KeyValue k : {KeyValue{-1, 0}, KeyValue{0, q}, KeyValue{255, q}, KeyValue{130, 4095},
                             KeyValue{17, q - 1}, KeyValue{255, q - 1}, KeyValue{1, q}}) {
      Poly p = random_poly();
      if (k.at >= 0) p.coeffs[k.at] = k.value;
      std::uint8_t bytes[384];
      // 256 values of 12 bits make 384 bytes. Values from q to 4095 still fit, so the bad one
      // reaches the decoder.
      encode12(p, bytes);
      Poly want, got;
      const bool ok1 = portable::decode12(bytes, want);
      const bool ok2 = path.decode12(bytes, got);
      ASSERT_EQ(ok1, ok2) << "value " << k.value << " at " << k.at;
      // Two paths could agree on a wrong verdict, so it is also checked against the value itself.
      // In the row that sets nothing the value is 0, and the random coefficients are all below q.
      ASSERT_EQ(ok1, k.value < q);
      // The coefficients must agree even when the key is refused, so a path may not stop early at
      // the bad value.
      ASSERT_EQ(want.coeffs, got.coeffs) << "value " << k.value << " at " << k.at;
    }

    // The compressions of u and v, over every coefficient value.
    for (int first = 0; first < q; first += 256) {
      Poly p;
      for (int i = 0; i < 256; ++i) p.coeffs[i] = static_cast<std::int16_t>((first + i) % q);
      // Sized for ten bits per coefficient, 256 * 10 / 8 = 320 bytes; the four-bit form uses the
      // first 128 of them.
      std::uint8_t want[320], got[320];
      portable::compress_encode10(p, want);
      path.compress_encode10(p, got);
      ASSERT_TRUE(std::equal(want, want + 320, got)) << "u, values from " << first;
      portable::compress_encode4(p, want);
      path.compress_encode4(p, got);
      ASSERT_TRUE(std::equal(want, want + 128, got)) << "v, values from " << first;
    }

    // The message's decoding and the noise sampling, on random bytes and on
    // all zeros and all ones.
    for (int round = 0; round < 8; ++round) {
      // The noise takes four bits per coefficient and so all 128 bytes; the message needs one bit
      // each, the first 32.
      std::uint8_t bytes[128];
      // All zeros and all ones give the message its two extremes, every coefficient 0 or every one
      // 1665. The noise is 0 in both rounds, as it is the difference of two equal bit counts.
      for (auto& b : bytes) b = round == 0 ? 0x00 : round == 1 ? 0xFF : static_cast<std::uint8_t>(next());
      Poly want, got;
      portable::decode_decompress1(bytes, want);
      path.decode_decompress1(bytes, got);
      ASSERT_EQ(want.coeffs, got.coeffs) << "message, round " << round;
      portable::sample_cbd2(bytes, want);
      path.sample_cbd2(bytes, got);
      ASSERT_EQ(want.coeffs, got.coeffs) << "noise, round " << round;
    }
  }
}

TEST(MlKem768Compression, FormulasRoundExactlyForEveryInput) {
  for (int d : {1, 4, 10}) {
    SCOPED_TRACE(d);
    // The expected value is a / b rounded as (2a + b) / (2b) in whole numbers. For d = 4 and x =
    // 1000 that is (32000 + 3329) / 6658 = 5. The modulo matters near the top: for d = 1 and x =
    // 3328 the quotient is 2, which wraps to 0.
    for (unsigned x = 0; x < 3329; ++x) {
      // round(x * 2^d / q) mod 2^d, ties up (no ties occur: q is odd).
      const unsigned exact = ((x << (d + 1)) + 3329) / (2 * 3329) % (1u << d);
      ASSERT_EQ(compress(static_cast<std::uint16_t>(x), d), exact) << x;
    }
    for (unsigned y = 0; y < (1u << d); ++y) {
      // Here a tie does occur: for d = 1 and y = 1 the exact value is 1664.5, and (6658 + 2) / 4 =
      // 1665 rounds it up.
      const unsigned exact = (y * 3329 * 2 + (1u << d)) / (2u << d);  // round(y * q / 2^d)
      ASSERT_EQ(decompress(static_cast<std::uint16_t>(y), d), exact) << y;
    }
  }
}

}  // namespace
}  // namespace brimlock_net::mlkem768
