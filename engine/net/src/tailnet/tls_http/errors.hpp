/*
 * Builds the failure values that the HTTP client returns: each helper wraps an Error in
 * std::unexpected, so a function can fail in a single return statement whatever value type its
 * std::expected carries.
 */
#pragma once
// The few ways the HTTP client fails, in one place.

#include "brimlock_net/tailnet/error.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <expected>
#include <string>

namespace brimlock_net::tailnet::tls_http::detail {

inline std::unexpected<Error> io(boost::system::error_code code) {
  return std::unexpected(Error::io(code));
}
inline std::unexpected<Error> timed_out(std::string text) {
  return std::unexpected(Error::io(IoError::of(IoKind::TimedOut, std::move(text))));
}
inline std::unexpected<Error> tls(std::string text) {
  return std::unexpected(Error::tls(std::move(text)));
}
inline std::unexpected<Error> protocol(std::string text) {
  return std::unexpected(Error::protocol(std::move(text)));
}

}  // namespace brimlock_net::tailnet::tls_http::detail
