#pragma once
// The network role in memory: listeners register by port and by service
// name, connections to either find them and become a pair of in-memory byte
// streams, browsers list the registered services. Nothing touches the
// machine's network, so tests run it in virtual time.
//
// `denied` makes listeners and browsers wait with the policy-denied error, as
// a refused local-network permission does; connections to nothing fail with
// "connection refused". `source` is the address the next connection comes
// from, as its listener sees it.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/network/Network.hpp"

namespace platform::sim {

class SimNetwork final : public network::Network {
 public:
  SimNetwork();
  ~SimNetwork() override;

  std::expected<std::shared_ptr<network::Listener>, network::NetworkError> listen(std::uint16_t port) override;
  std::shared_ptr<network::Connection> connect(const network::Endpoint& endpoint) override;
  std::shared_ptr<network::Browser> browse(const std::string& type, const std::string& domain) override;
  std::vector<network::InterfaceAddress> interfaceAddresses() override;

  // What a test sets up.
  void setDenied(bool denied);
  void setSource(std::string address);
  void setInterfaces(std::vector<network::InterfaceAddress> addresses);
  // The TXT record published under a service name, when there is one.
  std::optional<network::TxtRecord> published(const std::string& name) const;
  // Publishes a service without a listener (another machine's).
  void publish(const network::ServiceName& service, std::optional<network::TxtRecord> txt, std::uint16_t port);

  struct Registry;

 private:
  std::shared_ptr<Registry> registry_;
};

}  // namespace platform::sim
