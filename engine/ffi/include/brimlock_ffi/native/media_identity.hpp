#pragma once
// The Mac's media identity as an engine object: one peer-transport identity
// (P-256 key, self-signed certificate, pin), never changed after creation,
// so any thread may read it without a lock.

#include <cstdint>
#include <string>
#include <vector>

#include "brimlock_net/tls/identity.hpp"

namespace brimlock_ffi::native {

class MediaIdentity {
 public:
  explicit MediaIdentity(brimlock_net::tls::Identity identity) : identity_(std::move(identity)) {}

  std::vector<std::uint8_t> cert() const { return identity_.cert; }
  std::string pin() const { return identity_.pin; }
  // A copy for the keychain; the caller wipes it when done.
  std::vector<std::uint8_t> private_der() const { return {identity_.key.begin(), identity_.key.end()}; }
  const brimlock_net::tls::Identity& identity() const { return identity_; }

 private:
  brimlock_net::tls::Identity identity_;
};

}  // namespace brimlock_ffi::native
