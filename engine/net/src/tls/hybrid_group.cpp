/*
 * Carries out the combined X25519 and ML-KEM-768 key exchange for both ends of a TLS handshake. A
 * client calls start, sends the 1216-byte share and ends with one of the consuming complete calls;
 * a server does its whole part in start_and_complete. Both shares put the ML-KEM bytes first and
 * the 32 X25519 bytes last. The client's finishing calls drop the private keys on success and on
 * failure alike, so one exchange yields at most one secret.
 */
#include "brimlock_net/tls/hybrid_group.hpp"

#include "brimlock/openssl.hpp"
#include "tls/openssl_errors.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace brimlock_net::tls {
namespace {

// Both sizes double as the offset of the X25519 bytes: 1088 in the server's share, 1184 in the
// client's.
constexpr std::size_t kCiphertextBytes = mlkem768::ciphertext_size;
constexpr std::size_t kEncapsulationKeyBytes = mlkem768::encapsulation_key_size;

std::unexpected<Error> invalid_key_share() {
  return std::unexpected(Error{Error::Kind::InvalidKeyShare, {}});
}

// Drains OpenSSL's error queue into the detail; `what` is used only when the queue is empty.
std::unexpected<Error> x25519_failed(std::string_view what) {
  return std::unexpected(Error{Error::Kind::KeyExchange, detail::take_openssl_errors(what)});
}

// The X25519 half is OpenSSL's own, from the process's default library
// context (never the transport's, which this code runs inside of).
UniqueEvpPkey x25519_key_pair() {
  return UniqueEvpPkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
}

bool x25519_public_key(EVP_PKEY* key, std::span<std::uint8_t, kX25519Bytes> out) {
  // Goes in as the buffer's capacity and comes back as the bytes written, hence the second check
  // for exactly 32.
  std::size_t length = out.size();
  return EVP_PKEY_get_raw_public_key(key, out.data(), &length) == 1 && length == out.size();
}

// OpenSSL refuses an all-zero result (a peer key of small order).
std::expected<X25519Secret, Error> x25519_agree(EVP_PKEY* own, std::span<const std::uint8_t, kX25519Bytes> peer) {
  UniqueEvpPkey peer_key(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer.data(), peer.size()));
  if (!peer_key) return x25519_failed("X25519 peer key refused");
  brimlock::openssl::UniqueEvpPkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  X25519Secret secret;
  std::size_t length = kX25519Bytes;
  // OpenSSL needs this order: init, then the peer, then derive. The chain stops at the first
  // failure, so a null context never reaches init.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer_key.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != kX25519Bytes) {
    return x25519_failed("X25519 agreement failed");
  }
  return secret;
}

}  // namespace

// ML-KEM comes first: its secret fills bytes 0 to 31 and the X25519 secret bytes 32 to 63. The
// ML-KEM input is wiped in place, which is why its span is writable, while the X25519 input is
// left to its owner.
HybridSecret combine_secrets(std::span<std::uint8_t, mlkem768::shared_secret_size> mlkem_secret,
                             std::span<const std::uint8_t, kX25519Bytes> x25519_secret) {
  std::array<std::uint8_t, kHybridSecretBytes> work;
  std::memcpy(work.data(), mlkem_secret.data(), mlkem_secret.size());
  std::memcpy(work.data() + mlkem_secret.size(), x25519_secret.data(), x25519_secret.size());
  mlkem768::wipe(mlkem_secret.data(), mlkem_secret.size());
  HybridSecret secret{std::span<const std::uint8_t, kHybridSecretBytes>(work)};
  mlkem768::wipe(work.data(), work.size());
  return secret;
}

ActiveHybrid::ActiveHybrid(std::vector<std::uint8_t> share, UniqueEvpPkey x25519,
                           std::unique_ptr<mlkem768::DecapsulationKey> kem)
    : share_(std::move(share)), x25519_(std::move(x25519)), kem_(std::move(kem)) {}

ActiveHybrid::~ActiveHybrid() {
  release();
}

// Leaves share_ alone, so the public share can still be read once the exchange is over. Calling it
// again does nothing, which lets the destructor follow a finishing call.
void ActiveHybrid::release() noexcept {
  kem_.reset();
  x25519_.reset();
}

// The view covers bytes 1184 to 1215 of share_ and must not outlive this object.
ActiveHybrid::Component ActiveHybrid::hybrid_component() const noexcept {
  return {kX25519Group, std::span(share_).subspan<kEncapsulationKeyBytes, kX25519Bytes>()};
}

std::expected<HybridSecret, Error> ActiveHybrid::complete(std::span<const std::uint8_t> server_share) && {
  // The size must be settled before the slices below, because fixed-size subspans of a shorter
  // span are undefined. Exactly 1088 + 32 = 1120 bytes pass.
  if (!pending() || !kem_ || server_share.size() != kServerShareBytes) {
    release();
    return invalid_key_share();
  }
  auto x25519 = x25519_agree(x25519_.get(), server_share.subspan<kCiphertextBytes, kX25519Bytes>());
  if (!x25519) {
    release();
    return std::unexpected(x25519.error());
  }
  mlkem768::SharedSecret mlkem = kem_->decapsulate(server_share.first<kCiphertextBytes>());
  // Both secrets are computed by now, so the private keys can go before the secrets are joined.
  release();
  return combine_secrets(mlkem.span(), x25519->view());
}

std::expected<HybridSecret, Error> ActiveHybrid::complete_for_version(std::uint16_t version,
                                                                      std::span<const std::uint8_t> server_share) && {
  if (!X25519_MLKEM768.usable_for_version(version)) {
    release();
    return invalid_key_share();
  }
  return std::move(*this).complete(server_share);
}

// Ends the exchange with X25519 alone, for a peer that answered the share from hybrid_component.
// It takes a 32-byte key and gives the bare X25519 secret, with no ML-KEM part mixed in.
std::expected<X25519Secret, Error> ActiveHybrid::complete_hybrid_component(
    std::span<const std::uint8_t> peer_public_key) && {
  kem_.reset();
  if (!pending() || peer_public_key.size() != kX25519Bytes) {
    release();
    return invalid_key_share();
  }
  auto secret = x25519_agree(x25519_.get(), peer_public_key.first<kX25519Bytes>());
  release();
  return secret;
}

std::expected<std::unique_ptr<ActiveHybrid>, Error> X25519MlKem768::start() const {
  UniqueEvpPkey x25519 = x25519_key_pair();
  if (!x25519) return x25519_failed("X25519 key generation failed");
  // Made in place in its own allocation: the key is never copied.
  std::unique_ptr<mlkem768::DecapsulationKey> kem(
      new mlkem768::DecapsulationKey(mlkem768::DecapsulationKey::generate()));
  std::vector<std::uint8_t> share(kClientShareBytes);
  std::ranges::copy(kem->encapsulation_key(), share.begin());
  if (!x25519_public_key(x25519.get(), std::span(share).subspan<kEncapsulationKeyBytes, kX25519Bytes>())) {
    return x25519_failed("X25519 public key unreadable");
  }
  return std::make_unique<ActiveHybrid>(std::move(share), std::move(x25519), std::move(kem));
}

// Nothing stays pending on the server: its X25519 key lives only for this call, and the result
// holds the group id, the share to send and the secret. Wrong sizes and a refused ML-KEM key are
// reported as the peer's invalid share, X25519 trouble as a failed key exchange.
std::expected<X25519MlKem768::Completed, Error> X25519MlKem768::start_and_complete(
    std::span<const std::uint8_t> client_share) const {
  if (client_share.size() != kClientShareBytes) return invalid_key_share();
  auto mlkem = mlkem768::encapsulate(client_share.first<kEncapsulationKeyBytes>());
  if (!mlkem) return invalid_key_share();
  UniqueEvpPkey own = x25519_key_pair();
  if (!own) return x25519_failed("X25519 key generation failed");
  auto x25519 = x25519_agree(own.get(), client_share.subspan<kEncapsulationKeyBytes, kX25519Bytes>());
  if (!x25519) return std::unexpected(x25519.error());

  std::vector<std::uint8_t> share(kServerShareBytes);
  std::ranges::copy(mlkem->ciphertext, share.begin());
  if (!x25519_public_key(own.get(), std::span(share).subspan<kCiphertextBytes, kX25519Bytes>())) {
    return x25519_failed("X25519 public key unreadable");
  }
  return Completed{kX25519MlKem768Group, std::move(share),
                   combine_secrets(mlkem->shared_secret.span(), x25519->view())};
}

}  // namespace brimlock_net::tls
