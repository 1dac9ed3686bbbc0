#pragma once
// Reading OpenSSL's per-thread error queue into our error texts.

#include <string>
#include <string_view>

namespace brimlock_net::tls::detail {

// Empties the calling thread's OpenSSL error queue and returns its entries as
// one text ("; " between entries), or `fallback` when the queue was empty.
std::string take_openssl_errors(std::string_view fallback);

}  // namespace brimlock_net::tls::detail
