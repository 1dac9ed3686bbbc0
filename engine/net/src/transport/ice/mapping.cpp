#include "brimlock_net/transport/ice/mapping.hpp"

#include <netinet/in.h>

#include <cstring>

namespace brimlock_net::transport::ice {

std::string_view mapping_name(Mapping mapping) noexcept {
  switch (mapping) {
    case Mapping::Independent: return "Independent";
    case Mapping::Dependent: return "Dependent";
    case Mapping::Unknown: return "Unknown";
  }
  return "Unknown";
}

namespace {

bool same(const quic::SocketAddr& a, const quic::SocketAddr& b) {
  if (a.address().is_v4() != b.address().is_v4()) return false;
  if (a.port() != b.port()) return false;
  if (a.address().is_v4()) return a.address() == b.address();
  // Asio's IPv6 comparison leaves out the flow information.
  const auto* x = reinterpret_cast<const sockaddr_in6*>(a.data());
  const auto* y = reinterpret_cast<const sockaddr_in6*>(b.data());
  return std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0 && x->sin6_flowinfo == y->sin6_flowinfo &&
         x->sin6_scope_id == y->sin6_scope_id;
}

}  // namespace

Mapping classify(std::span<const quic::SocketAddr> addresses) {
  if (addresses.size() < 2) return Mapping::Unknown;
  for (const auto& a : addresses.subspan(1))
    if (!same(a, addresses.front())) return Mapping::Dependent;
  return Mapping::Independent;
}

}  // namespace brimlock_net::transport::ice
