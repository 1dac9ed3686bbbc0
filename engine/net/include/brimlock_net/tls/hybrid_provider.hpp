#pragma once
// The hybrid group as OpenSSL sees it: an in-process provider that offers
// key management and a KEM named BRIMLOCK-X25519MLKEM768 and announces the
// TLS 1.3 group 0x11EC under our own name, kHybridGroupName. The provider
// only adapts OpenSSL's calls to tls/hybrid_group.hpp.
//
// OpenSSL resolves a group id to the first provider group with that id, and
// its default provider has its own X25519MLKEM768 with the same id. The
// transport therefore uses a library context of its own (tls/provider.hpp)
// with this provider loaded before "default", so 0x11EC means our code; the
// rest of the process keeps OpenSSL's default context and groups.
// check_hybrid_group() is the guard that this really holds.

#include "brimlock_net/tls/error.hpp"

#include <openssl/types.h>

#include <cstdint>
#include <expected>

namespace brimlock_net::tls {

inline constexpr char kHybridProviderName[] = "brimlock-hybrid";
inline constexpr char kHybridGroupName[] = "brimlock-X25519MLKEM768";

// Registers the provider in `library` under `name` (load it with
// OSSL_PROVIDER_load). False if OpenSSL refused.
bool register_hybrid_provider(OSSL_LIB_CTX* library, const char* name = kHybridProviderName);

// The start-up guard: in a context made on `library`, the group id 0x11EC
// must name our group. Config error otherwise (for example when another
// provider with the same id was loaded first).
std::expected<void, Error> check_hybrid_group(OSSL_LIB_CTX* library);

// How many key exchanges (client and server sides) the provider has
// completed in this process. Proof that our group, not a built-in one, ran.
std::uint64_t hybrid_exchanges();

}  // namespace brimlock_net::tls
