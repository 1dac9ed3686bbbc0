#include "brimlock_net/transport/ice/interfaces.hpp"

#include "brimlock_net/async/runtime.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>

namespace brimlock_net::transport::ice {

std::optional<std::vector<InterfaceAddress>> list_interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddress> out;
  for (auto* i = list; i; i = i->ifa_next) {
    InterfaceAddress entry{i->ifa_name ? i->ifa_name : "", i->ifa_flags, std::nullopt};
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      entry.address = boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
    } else if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      boost::asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
      entry.address = boost::asio::ip::address_v6(bytes);
    }
    out.push_back(std::move(entry));
  }
  ::freeifaddrs(list);
  return out;
}

boost::asio::awaitable<std::optional<quic::SocketAddr>> resolve_first_v4(std::string host, std::uint16_t port) {
  const auto runtime = async::Runtime::current();
  if (!runtime) co_return std::nullopt;
  boost::asio::ip::udp::resolver resolver(runtime->executor());
  boost::system::error_code ec;
  const auto results = co_await resolver.async_resolve(host, std::to_string(port),
                                                       boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  for (const auto& r : results)
    if (r.endpoint().address().is_v4()) co_return r.endpoint();
  co_return std::nullopt;
}

}  // namespace brimlock_net::transport::ice
