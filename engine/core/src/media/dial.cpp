/*
 * Turns host:port texts into ways on a path set and connects over it, and makes a listener that
 * accepts pinned peers. A dial first builds the pinned client configuration and its path set, then
 * splits, looks up and filters the entries, and connects if at least one address was added. Bad,
 * slow or unresolvable entries are skipped and do not end the dial. The lookup and the adding of
 * ways read the current async runtime, so they need one entered; listener enters the shared one
 * itself.
 */
#include "brimlock_core/media/dial.hpp"

// GCC's optimiser mistakes coroutine frames' own operator delete for a
// mismatched one, and optional values carried through them for
// uninitialised ones (false positives at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "brimlock_core/transport/runtime.hpp"
#include "brimlock_net/async/runtime.hpp"
#include "brimlock_net/tls/config.hpp"
#include "brimlock_net/transport/connect.hpp"

namespace brimlock_core::media {

using namespace boost::asio::experimental::awaitable_operators;
namespace tls = brimlock_net::tls;

Resolver system_resolver() {
  return [](std::string host, std::string port)
             -> boost::asio::awaitable<std::expected<std::vector<SocketAddr>, boost::system::error_code>> {
    const auto runtime = brimlock_net::async::Runtime::current().value();
    boost::asio::ip::udp::resolver resolver(runtime.executor());
    boost::system::error_code ec;
    // numeric_service takes the port as a number, so a service name such as "http" fails here.
    // redirect_error puts a failure into ec, where it would otherwise be thrown.
    auto results = co_await resolver.async_resolve(host, port, boost::asio::ip::resolver_base::numeric_service,
                                                   boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(ec);
    std::vector<SocketAddr> found;
    for (const auto& entry : results) found.push_back(entry.endpoint());
    co_return found;
  };
}

std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view text) {
  // Splitting at the last colon keeps the colons of an IPv6 host: "[fe80::1]:443" gives "fe80::1"
  // and "443". ":443" and "host:" give nothing. The port text is not checked for digits here.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::pair{std::string(host), std::string(text.substr(colon + 1))};
}

std::optional<Paths> paths(const tls::Identity& identity, std::vector<std::string> pins) {
  auto config = tls::client_config(identity, tls::Only{{pins.begin(), pins.end()}});
  if (!config) return std::nullopt;
  auto made = Paths::make(std::move(*config));
  if (!made) return std::nullopt;
  return std::move(*made);
}

namespace {

bool usable(const SocketAddr& a) {
  if (!a.address().is_v4() || a.port() == 0) return false;
  const auto v4 = a.address().to_v4();
  const auto first = v4.to_bytes()[0];
  return !v4.is_unspecified() && !(first >= 224 && first <= 239);
}

// The resolver is held by reference and must outlive the await; add_direct_ways keeps it in its
// own coroutine frame.
boost::asio::awaitable<std::expected<std::vector<SocketAddr>, boost::system::error_code>> look_up(Resolver& resolve,
                                                                                                  std::string host,
                                                                                                  std::string port) {
  co_return co_await resolve(std::move(host), std::move(port));
}

}  // namespace

boost::asio::awaitable<std::size_t> add_direct_ways(Paths& set, const std::vector<std::string>& addresses,
                                                    Resolver resolve) {
  const auto runtime = brimlock_net::async::Runtime::current().value();
  std::size_t added = 0;
  for (std::size_t i = 0; i < addresses.size() && i < kDirectEntries; ++i) {
    const std::string& entry = addresses[i];
    if (entry.size() > kLongestEntry) continue;
    auto parts = split_host_port(entry);
    if (!parts) continue;
    // The first of the two to finish cancels the other; index 0 means the lookup came before the
    // time limit.
    auto found = co_await (look_up(resolve, parts->first, parts->second) || runtime.sleep(kLookupLimit));
    if (found.index() != 0 || !std::get<0>(found)) continue;  // late or failed: the next entry
    std::size_t used = 0;
    for (const auto& address : *std::get<0>(found)) {
      if (used == kAddressesPerEntry) break;
      if (!usable(address)) continue;
      // Counted before the add, so an address the set refuses still uses up part of its entry's
      // share, while added counts the accepted ones.
      ++used;
      if (co_await set.add_address(entry, address)) ++added;
    }
  }
  co_return added;
}

boost::asio::awaitable<std::optional<std::pair<brimlock_net::transport::Connection, Paths>>> dial_direct(
    const tls::Identity& identity, std::string pin, std::vector<std::string> addresses, Resolver resolve) {
  auto set = paths(identity, {std::move(pin)});
  if (!set) co_return std::nullopt;
  // With no address added there is nothing to connect over, so the dial ends here.
  if (co_await add_direct_ways(*set, addresses, std::move(resolve)) == 0) co_return std::nullopt;
  auto connection = co_await brimlock_net::transport::connect(*set);
  if (!connection) co_return std::nullopt;
  co_return std::pair{std::move(*connection), std::move(*set)};
}

std::optional<brimlock_net::transport::Listener> listener(const tls::Identity& identity,
                                                          std::vector<std::string> pins) {
  // Without pins no peer could match, so this is refused before the shared runtime is even built.
  if (pins.empty()) return std::nullopt;
  transport::Runtime* rt = transport::runtime();
  if (!rt) return std::nullopt;
  // Stays entered until the return, so the listener is made with the shared runtime current
  // whichever thread calls.
  brimlock_net::async::Runtime::Enter entered(rt->net());
  auto config = tls::server_config(identity, tls::Only{{pins.begin(), pins.end()}});
  if (!config) return std::nullopt;
  auto made =
      brimlock_net::transport::Listener::virtual_only(std::make_shared<const tls::ServerConfig>(std::move(*config)));
  if (!made) return std::nullopt;
  return std::move(*made);
}

}  // namespace brimlock_core::media
