#pragma once
// Reading OpenSSL's per-thread error queue into our error texts.

#include "brimlock_net/tls/error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace brimlock_net::tls::detail {

// Empties the calling thread's OpenSSL error queue and returns its entries as
// one text ("; " between entries), or `fallback` when the queue was empty.
std::string take_openssl_errors(std::string_view fallback);

// A Config error carrying OpenSSL's description (or `what`).
inline std::unexpected<Error> config_error(std::string_view what) {
  return std::unexpected(Error{Error::Kind::Config, take_openssl_errors(what)});
}

}  // namespace brimlock_net::tls::detail
