/*
 * Builds error values with readable text and picks the process's network: an installed one if set,
 * otherwise a Linux backend created on first use.
 */
#include <cstdlib>
#include <cstring>
#include <format>

#include "platform/network/LinuxNetwork.hpp"

namespace platform::network {

namespace {
Network* installed = nullptr;

std::string dnsName(int code) {
  switch (code) {
    case -65537: return "unknown";
    case -65538: return "no such name";
    case -65539: return "out of memory";
    case -65540: return "bad parameter";
    case -65548: return "name conflict";
    case -65555: return "no router";
    case -65563: return "service not running";
    case policyDenied: return "policy denied";
    default: return "failure";
  }
}
}  // namespace

NetworkError NetworkError::posix(int code) {
  return NetworkError{Domain::posix, code, std::strerror(code)};
}

// For example, -65538 gives "DNS-SD error -65538 (no such name)"; codes not listed above read
// "failure".
NetworkError NetworkError::dns(int code) {
  return NetworkError{Domain::dns, code, std::format("DNS-SD error {} ({})", code, dnsName(code))};
}

Network& Network::current() {
  if (installed) return *installed;
  static LinuxNetwork backend = [] {
    // Avahi's DNS-SD layer otherwise prints a warning to stderr at its first use.
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
    return LinuxNetwork{};
  }();
  return backend;
}

// The pointer is borrowed, so the caller keeps the object alive; null brings back the Linux
// backend.
void Network::setCurrent(Network* network) {
  installed = network;
}

}  // namespace platform::network
