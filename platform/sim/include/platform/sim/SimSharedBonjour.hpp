#pragma once
// Bonjour shared by several processes on one machine, in place of Avahi: a
// registry that one process serves on a Unix socket bound to a path (a path
// crosses network namespaces, an abstract name does not), and a network role
// that keeps TCP, connections and interface addresses of another backend but
// publishes, browses and resolves services through that registry.
//
// Over the socket each request is one JSON object on one line:
//   {"op":"publish", name, type, domain, host, port, txt}  kept while its
//        connection stays open; a later publish on it replaces the record;
//   {"op":"browse", type, domain}  answered by {"results":[...]} now and on
//        every change, for as long as the connection stays open;
//   {"op":"resolve", name, type, domain}  answered once by {host, port} or
//        {"error": code} (the DNS-SD "no such name" error).
// A listener publishes the address given to the network (else the first
// IPv4 address of its interfaces that is not loopback) with its own port.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/network/Network.hpp"

namespace platform::sim {

class SimBonjourRegistry {
 public:
  // Binds and serves `path` on a thread of its own until the object goes;
  // check bound().
  explicit SimBonjourRegistry(std::filesystem::path path);
  ~SimBonjourRegistry();
  SimBonjourRegistry(const SimBonjourRegistry&) = delete;
  SimBonjourRegistry& operator=(const SimBonjourRegistry&) = delete;

  bool bound() const;
  const std::filesystem::path& path() const { return path_; }

  struct Serving;

 private:
  std::filesystem::path path_;
  std::unique_ptr<Serving> serving_;
};

class SimBonjourNetwork final : public network::Network {
 public:
  // `base` carries the TCP side and must outlive this network.
  SimBonjourNetwork(network::Network& base, std::filesystem::path registry,
                    std::optional<std::string> advertised = std::nullopt);

  std::expected<std::shared_ptr<network::Listener>, network::NetworkError> listen(std::uint16_t port) override;
  // A service name is resolved through the registry first; one it does not
  // know gives a connection that fails with the DNS-SD "no such name" error.
  std::shared_ptr<network::Connection> connect(const network::Endpoint& endpoint) override;
  std::shared_ptr<network::Browser> browse(const std::string& type, const std::string& domain) override;
  std::vector<network::InterfaceAddress> interfaceAddresses() override { return base_.interfaceAddresses(); }

 private:
  std::string advertisedAddress();

  network::Network& base_;
  std::filesystem::path registry_;
  std::optional<std::string> advertised_;
};

}  // namespace platform::sim
