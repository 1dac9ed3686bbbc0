#include "brimlock_net/tailnet/control.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "brimlock_net/tailnet/tls_http.hpp"

#include <boost/url/parse.hpp>

namespace brimlock_net::tailnet::control {

boost::asio::awaitable<void> answer_ping_request(std::string url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) co_return;
  // Status and failure alike are dropped: the server only wants to see the
  // request arrive.
  (void)co_await tls_http::one_shot_request("HEAD", *parsed, kPingExchangeBound);
}

}  // namespace brimlock_net::tailnet::control
