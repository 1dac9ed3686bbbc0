// ML-KEM-768 key generation, encapsulation and decapsulation, ours and
// OpenSSL 3.5's, on the same seeds and messages. OpenSSL gets its cheapest
// EVP path: one context per operation kind, reused for every iteration.
//
// OpenSSL's key object is not just the key's bytes: when it takes a public
// key it decodes t, hashes the encoding (H(ek)) and expands the matrix A
// from rho, and keeps all three. Its timed encapsulation on a reused key
// therefore skips the decoding, the hash and the matrix, while ours is
// handed the 1184 bytes and does all of it on every call. The answering side
// of a handshake receives the key as bytes and encapsulates once, so
// "encaps from key bytes" times both libraries that way: OpenSSL makes its
// key object from the raw public key on every iteration.

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdlib>

#include "brimlock_net/mlkem768.hpp"

namespace {

namespace mlkem = brimlock_net::mlkem768;

const std::array<std::uint8_t, 64> seed = [] {
  std::array<std::uint8_t, 64> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return s;
}();
const std::array<std::uint8_t, 32> message{0x5a, 0x01, 0xc3};

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench: OpenSSL failed at %s\n", what);
    std::abort();
  }
}

void count_ops(benchmark::State& state) {
  state.counters["ops"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

EVP_PKEY_CTX* openssl_keygen_context() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "ML-KEM-768", nullptr);
  require(ctx && EVP_PKEY_keygen_init(ctx) == 1, "keygen init");
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_ML_KEM_SEED, const_cast<std::uint8_t*>(seed.data()), 64),
      OSSL_PARAM_construct_end()};
  require(EVP_PKEY_CTX_set_params(ctx, params) == 1, "seed");
  return ctx;
}

EVP_PKEY* openssl_key() {
  EVP_PKEY_CTX* ctx = openssl_keygen_context();
  EVP_PKEY* key = nullptr;
  require(EVP_PKEY_generate(ctx, &key) == 1, "keygen");
  EVP_PKEY_CTX_free(ctx);
  return key;
}

void keygen_ours(benchmark::State& state) {
  for (auto _ : state) {
    auto key = mlkem::DecapsulationKey::from_seed(seed);
    benchmark::DoNotOptimize(key.encapsulation_key().data());
  }
  count_ops(state);
}

void keygen_openssl(benchmark::State& state) {
  EVP_PKEY_CTX* ctx = openssl_keygen_context();
  for (auto _ : state) {
    EVP_PKEY* key = nullptr;
    require(EVP_PKEY_generate(ctx, &key) == 1, "keygen");
    EVP_PKEY_free(key);
  }
  EVP_PKEY_CTX_free(ctx);
  count_ops(state);
}

void encaps_ours(benchmark::State& state) {
  const auto key = mlkem::DecapsulationKey::from_seed(seed);
  mlkem::EncapsulationKey ek;
  std::copy_n(key.encapsulation_key().data(), ek.size(), ek.begin());
  for (auto _ : state) {
    auto enc = mlkem::encapsulate_deterministic(ek, message);
    benchmark::DoNotOptimize(enc);
  }
  count_ops(state);
}

void encaps_openssl(benchmark::State& state) {
  EVP_PKEY* key = openssl_key();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KEM_PARAM_IKME, const_cast<std::uint8_t*>(message.data()), 32),
      OSSL_PARAM_construct_end()};
  require(ctx && EVP_PKEY_encapsulate_init(ctx, params) == 1, "encapsulate init");
  std::array<std::uint8_t, 1088> ct;
  std::array<std::uint8_t, 32> ss;
  for (auto _ : state) {
    std::size_t ct_len = ct.size(), ss_len = ss.size();
    require(EVP_PKEY_encapsulate(ctx, ct.data(), &ct_len, ss.data(), &ss_len) == 1, "encapsulate");
    benchmark::DoNotOptimize(ss);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  count_ops(state);
}

void encaps_from_bytes_openssl(benchmark::State& state) {
  const auto ours = mlkem::DecapsulationKey::from_seed(seed);
  mlkem::EncapsulationKey ek;
  std::copy_n(ours.encapsulation_key().data(), ek.size(), ek.begin());
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KEM_PARAM_IKME, const_cast<std::uint8_t*>(message.data()), 32),
      OSSL_PARAM_construct_end()};
  std::array<std::uint8_t, 1088> ct;
  std::array<std::uint8_t, 32> ss;
  for (auto _ : state) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key_ex(nullptr, "ML-KEM-768", nullptr, ek.data(), ek.size());
    EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr;
    require(ctx && EVP_PKEY_encapsulate_init(ctx, params) == 1, "encapsulate init from key bytes");
    std::size_t ct_len = ct.size(), ss_len = ss.size();
    require(EVP_PKEY_encapsulate(ctx, ct.data(), &ct_len, ss.data(), &ss_len) == 1, "encapsulate from key bytes");
    benchmark::DoNotOptimize(ss);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
  }
  count_ops(state);
}

void decaps_ours(benchmark::State& state) {
  const auto key = mlkem::DecapsulationKey::from_seed(seed);
  mlkem::EncapsulationKey ek;
  std::copy_n(key.encapsulation_key().data(), ek.size(), ek.begin());
  const auto ct = mlkem::encapsulate_deterministic(ek, message)->ciphertext;
  for (auto _ : state) {
    auto ss = key.decapsulate(ct);
    benchmark::DoNotOptimize(ss);
  }
  count_ops(state);
}

void decaps_openssl(benchmark::State& state) {
  const auto ours = mlkem::DecapsulationKey::from_seed(seed);
  mlkem::EncapsulationKey ek;
  std::copy_n(ours.encapsulation_key().data(), ek.size(), ek.begin());
  const auto ct = mlkem::encapsulate_deterministic(ek, message)->ciphertext;
  EVP_PKEY* key = openssl_key();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  require(ctx && EVP_PKEY_decapsulate_init(ctx, nullptr) == 1, "decapsulate init");
  std::array<std::uint8_t, 32> ss;
  for (auto _ : state) {
    std::size_t ss_len = ss.size();
    require(EVP_PKEY_decapsulate(ctx, ss.data(), &ss_len, ct.data(), ct.size()) == 1, "decapsulate");
    benchmark::DoNotOptimize(ss);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  count_ops(state);
}

}  // namespace

BENCHMARK(keygen_ours)->Name("mlkem768/keygen/ours");
BENCHMARK(keygen_openssl)->Name("mlkem768/keygen/openssl");
BENCHMARK(encaps_ours)->Name("mlkem768/encaps/ours");
BENCHMARK(encaps_openssl)->Name("mlkem768/encaps/openssl");
// Ours always starts from the key's bytes: the same case as encaps/ours.
BENCHMARK(encaps_ours)->Name("mlkem768/encaps_from_bytes/ours");
BENCHMARK(encaps_from_bytes_openssl)->Name("mlkem768/encaps_from_bytes/openssl");
BENCHMARK(decaps_ours)->Name("mlkem768/decaps/ours");
BENCHMARK(decaps_openssl)->Name("mlkem768/decaps/openssl");
