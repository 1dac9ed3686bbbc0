#pragma once
// The hybrid key-exchange group X25519MLKEM768 (TLS NamedGroup 0x11EC): an
// ephemeral X25519 exchange (OpenSSL's) joined with ML-KEM-768 (our own,
// brimlock_net/mlkem768.hpp). It is the only group the transport offers or
// accepts. OpenSSL drives it through an in-process provider
// (tls/hybrid_provider.hpp); this header is the group itself, usable and
// testable without a handshake.
//
// Shares and secret, exactly as the registered group defines them:
//   client share  1216 bytes: ML-KEM-768 encapsulation key (1184) | X25519 public key (32)
//   server share  1120 bytes: ML-KEM-768 ciphertext (1088)        | X25519 public key (32)
//   secret          64 bytes: ML-KEM-768 secret (32)              | X25519 secret (32)
//
// Secret material (the ML-KEM decapsulation key, both halves' secrets and
// every work buffer) is overwritten with zeros before it is released.

#include "brimlock_net/mlkem768.hpp"
#include "brimlock_net/tls/error.hpp"
#include "brimlock_net/tls/handles.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <ostream>
#include <span>
#include <vector>

namespace brimlock_net::tls {

inline constexpr std::uint16_t kX25519MlKem768Group = 0x11EC;
inline constexpr std::uint16_t kX25519Group = 0x001D;
inline constexpr std::uint16_t kTls13Version = 0x0304;
inline constexpr std::size_t kClientShareBytes = 1216;
inline constexpr std::size_t kServerShareBytes = 1120;
inline constexpr std::size_t kHybridSecretBytes = 64;
inline constexpr std::size_t kX25519Bytes = 32;

// Secrets, wiped when they go away (copies wipe themselves too).
using HybridSecret = mlkem768::SecretBytes<kHybridSecretBytes>;
using X25519Secret = mlkem768::SecretBytes<kX25519Bytes>;

// Joins the halves: ML-KEM-768 secret first, then the X25519 secret. The
// caller's ML-KEM secret is overwritten with zeros, and so is the work buffer.
HybridSecret combine_secrets(std::span<std::uint8_t, mlkem768::shared_secret_size> mlkem_secret,
                             std::span<const std::uint8_t, kX25519Bytes> x25519_secret);

// The client's pending exchange between its ClientHello and the server's
// answer. Owned by one handshake; consumed by exactly one completion, and
// whatever ends it wipes the decapsulation key.
class ActiveHybrid {
 public:
  ActiveHybrid(std::vector<std::uint8_t> share, UniqueEvpPkey x25519, std::unique_ptr<mlkem768::DecapsulationKey> kem);
  ActiveHybrid(const ActiveHybrid&) = delete;
  ActiveHybrid& operator=(const ActiveHybrid&) = delete;
  ~ActiveHybrid();

  // The 1216-byte client share as sent.
  std::span<const std::uint8_t> public_key() const noexcept { return share_; }
  std::uint16_t group() const noexcept { return kX25519MlKem768Group; }

  // The 64-byte secret from the server's 1120-byte share. InvalidKeyShare for
  // any other size; the X25519 half's failure as KeyExchange. A wrong but
  // well-sized ciphertext is no error: it yields an unrelated secret.
  std::expected<HybridSecret, Error> complete(std::span<const std::uint8_t> server_share) &&;
  // As complete(); the group is never negotiated for another version, so any
  // other version is refused as an invalid key share.
  std::expected<HybridSecret, Error> complete_for_version(std::uint16_t version,
                                                          std::span<const std::uint8_t> server_share) &&;

  // The X25519 part of the share, for a peer that chose plain X25519.
  struct Component {
    std::uint16_t group;
    std::span<const std::uint8_t, kX25519Bytes> public_key;
  };
  Component hybrid_component() const noexcept;
  // The X25519 secret alone; the decapsulation key is wiped unused.
  std::expected<X25519Secret, Error> complete_hybrid_component(std::span<const std::uint8_t> peer_public_key) &&;

  // True until a completion consumed the exchange.
  bool pending() const noexcept { return x25519_ != nullptr; }

 private:
  void release() noexcept;

  std::vector<std::uint8_t> share_;
  UniqueEvpPkey x25519_;
  std::unique_ptr<mlkem768::DecapsulationKey> kem_;  // in an allocation of its own; wiped when dropped
};

// The group. Stateless; one instance, X25519_MLKEM768, serves every handshake.
class X25519MlKem768 {
 public:
  std::uint16_t name() const noexcept { return kX25519MlKem768Group; }
  bool usable_for_version(std::uint16_t version) const noexcept { return version == kTls13Version; }
  bool fips() const noexcept { return false; }

  // Client: a fresh X25519 key pair and a fresh ML-KEM-768 decapsulation key.
  std::expected<std::unique_ptr<ActiveHybrid>, Error> start() const;

  struct Completed {
    std::uint16_t group;
    std::vector<std::uint8_t> share;  // the 1120-byte server share
    HybridSecret secret;
  };
  // Server, given the client's share: InvalidKeyShare unless it is 1216 bytes
  // with an encapsulation key that passes the ML-KEM modulus check; the
  // X25519 half's failure as KeyExchange. Keeps no state.
  std::expected<Completed, Error> start_and_complete(std::span<const std::uint8_t> client_share) const;

  friend std::ostream& operator<<(std::ostream& out, const X25519MlKem768&) { return out << "X25519MlKem768"; }
};

inline constexpr X25519MlKem768 X25519_MLKEM768{};

}  // namespace brimlock_net::tls
