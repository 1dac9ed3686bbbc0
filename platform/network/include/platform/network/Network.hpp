#pragma once
// The network role: TCP connections with exact-length receives, TCP
// listeners that carry a Bonjour service with its TXT record, Bonjour
// browsers, and the machine's interface addresses. It stands in for the
// Mac's Network framework and the system's address list.
//
// A connection runs on the serial queue it is started on: its state handler
// and every receive and send completion are called there, each completion
// exactly once (a cancelled connection completes what is pending with an
// error). Listeners and browsers call their handlers on the main actor.
//
// LinuxNetwork is the backend on TCP, Avahi's DNS-SD interface and
// getifaddrs; platform::sim::SimNetwork is an in-memory registry for tests.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "brimlock/bytes.hpp"
#include "platform/runtime/SerialQueue.hpp"

namespace platform::network {

using Bytes = brimlock::Bytes;

// The DNS-SD error the system reports when the local-network permission is
// refused.
inline constexpr int policyDenied = -65570;

struct NetworkError {
  enum class Domain { posix, dns };
  Domain domain = Domain::posix;
  int code = 0;
  std::string text;  // the description shown to the user

  bool isPolicyDenied() const { return domain == Domain::dns && code == policyDenied; }
  static NetworkError posix(int code);
  static NetworkError dns(int code);
  friend bool operator==(const NetworkError&, const NetworkError&) = default;
};

struct HostPort {
  std::string host;  // a name or a numeric address
  std::uint16_t port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};
struct ServiceName {
  std::string name;
  std::string type;
  std::string domain = "local.";
  friend bool operator==(const ServiceName&, const ServiceName&) = default;
};
using Endpoint = std::variant<HostPort, ServiceName>;

// Keys with their values; a fresh record replaces the whole old one.
using TxtRecord = std::map<std::string, std::string>;

enum class State { setup, preparing, ready, waiting, failed, cancelled };
using StateHandler = std::function<void(State, std::optional<NetworkError>)>;

class Connection {
 public:
  // content absent: nothing arrived before the end of the stream.
  using ReceiveCompletion =
      std::function<void(std::optional<Bytes> content, bool complete, std::optional<NetworkError> error)>;
  using SendCompletion = std::function<void(std::optional<NetworkError> error)>;

  virtual ~Connection() = default;
  // Set before start().
  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void start(std::shared_ptr<SerialQueue> queue) = 0;
  // One receive of at least `minimum` and at most `maximum` bytes; fewer only
  // when the stream ends first.
  virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) = 0;
  // Sends `content` as one complete message.
  virtual void send(Bytes content, SendCompletion completion) = 0;
  // Safe to call again and from any thread.
  virtual void cancel() = 0;
  // The remote end of the current path: a numeric address and port, or
  // nothing before there is a path.
  virtual std::optional<Endpoint> remoteEndpoint() const = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;
  // Publishes (or republishes, replacing the TXT record) the service.
  virtual void setService(const ServiceName& service, const TxtRecord& txt) = 0;
  virtual void setNewConnectionHandler(std::function<void(std::shared_ptr<Connection>)> handler) = 0;
  virtual void setStateHandler(StateHandler handler) = 0;
  // Starts listening; handlers run on the main actor.
  virtual void start() = 0;
  // Withdraws the service and stops accepting. Safe to call again.
  virtual void cancel() = 0;
};

struct BrowseResult {
  Endpoint endpoint;
  std::optional<TxtRecord> txt;
};

class Browser {
 public:
  virtual ~Browser() = default;
  // Every change hands over the whole current set.
  virtual void setResultsHandler(std::function<void(std::vector<BrowseResult>)> handler) = 0;
  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void start() = 0;
  virtual void cancel() = 0;
};

struct InterfaceAddress {
  std::string interface;
  std::string address;  // numeric host text
  // The interface's flags: up, and the loopback interface.
  bool up = true;
  bool loopback = false;
};

class Network {
 public:
  virtual ~Network() = default;
  // A TCP listener on `port` on every address; the error when the port
  // cannot be bound.
  virtual std::expected<std::shared_ptr<Listener>, NetworkError> listen(std::uint16_t port) = 0;
  // A TCP connection to `endpoint`, not started.
  virtual std::shared_ptr<Connection> connect(const Endpoint& endpoint) = 0;
  virtual std::shared_ptr<Browser> browse(const std::string& type, const std::string& domain) = 0;
  // The IPv4 and IPv6 addresses of every interface; empty when the list
  // cannot be read.
  virtual std::vector<InterfaceAddress> interfaceAddresses() = 0;

  // The network of this process: the Linux backend unless one was set.
  static Network& current();
  static void setCurrent(Network* network);
};

}  // namespace platform::network
