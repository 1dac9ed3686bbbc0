#pragma once
// The network role on Linux: TCP through Boost.Asio on one I/O thread,
// Bonjour through Avahi's DNS-SD interface (the avahi-daemon on the system
// bus; without it, publishing and browsing fail with the daemon's error),
// interface addresses from getifaddrs.

#include <memory>

#include "platform/network/Network.hpp"

namespace platform::network {

class LinuxNetwork final : public Network {
 public:
  LinuxNetwork();
  ~LinuxNetwork() override;
  LinuxNetwork(const LinuxNetwork&) = delete;
  LinuxNetwork& operator=(const LinuxNetwork&) = delete;

  std::expected<std::shared_ptr<Listener>, NetworkError> listen(std::uint16_t port) override;
  std::shared_ptr<Connection> connect(const Endpoint& endpoint) override;
  std::shared_ptr<Browser> browse(const std::string& type, const std::string& domain) override;
  std::vector<InterfaceAddress> interfaceAddresses() override;

  struct Io;

 private:
  std::shared_ptr<Io> io_;
};

}  // namespace platform::network
