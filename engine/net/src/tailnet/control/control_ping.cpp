#include "brimlock_net/tailnet/control.hpp"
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
