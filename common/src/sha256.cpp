/*
 * Hashes the parts in order through one digest context, so "a", "" and "bc" give the digest of
 * "abc"; the result is empty when an OpenSSL step fails.
 */
#include "brimlock/openssl.hpp"

namespace brimlock::openssl {

std::optional<Sha256> sha256(std::initializer_list<std::span<const std::uint8_t>> parts) {
  UniqueEvpMdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  for (const auto part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return std::nullopt;
  }
  Sha256 out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1 || length != out.size()) return std::nullopt;
  return out;
}

}  // namespace brimlock::openssl
