/*
 * Shares service records between processes through a registry on a Unix socket, with JSON objects
 * sent one per line. A publisher's record lasts as long as its connection, browsers get a fresh
 * list when records change, and a resolve request gets one answer before its connection is closed.
 * SimBonjourNetwork uses the registry for names alone; listening and the connections themselves
 * are left to the base network.
 */
#include "platform/sim/SimSharedBonjour.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/runtime/Runtime.hpp"
#include "platform/runtime/UnixSocketServer.hpp"

namespace platform::sim {

using network::NetworkError;
using network::State;
using Json = nlohmann::json;

namespace {

// Sent in the registry's answer to an unknown name, and also what connect reports when it gets no
// usable answer.
constexpr int noSuchName = -65538;

bool sendLine(int fd, const Json& message) {
  return platform::sendLine(fd, message.dump());
}

// A connected socket to the registry, or the error.
std::expected<int, NetworkError> dial(const std::filesystem::path& path) {
  const auto connected = platform::connectUnix(path);
  if (!connected) return std::unexpected(NetworkError::posix(connected.error()));
  return *connected;
}

Json txtJson(const network::TxtRecord& txt) {
  Json out = Json::object();
  for (const auto& [key, value] : txt) out[key] = value;
  return out;
}

// Reads leniently: values that are not strings are left out, and anything but an object gives an
// empty record.
network::TxtRecord txtOf(const Json& json) {
  network::TxtRecord out;
  if (json.is_object())
    for (const auto& [key, value] : json.items())
      if (value.is_string()) out[key] = value.get<std::string>();
  return out;
}

// A connection to a service that could not be resolved: it fails once started.
class FailedConnection final : public network::Connection {
 public:
  explicit FailedConnection(NetworkError error) : error_(std::move(error)) {}
  void setStateHandler(network::StateHandler handler) override { handler_ = std::move(handler); }
  void start(std::shared_ptr<SerialQueue> queue) override {
    queue_ = std::move(queue);
    if (handler_) queue_->async([handler = handler_, error = error_] { handler(State::failed, error); });
  }
  void receive(std::size_t, std::size_t, ReceiveCompletion completion) override {
    auto done = [completion = std::move(completion), error = error_] { completion(std::nullopt, true, error); };
    // Before start there is no queue, so the completion runs right inside the call; after start it
    // runs on the queue.
    queue_ ? queue_->async(std::move(done)) : done();
  }
  void send(network::Bytes, SendCompletion completion) override {
    auto done = [completion = std::move(completion), error = error_] { completion(error); };
    queue_ ? queue_->async(std::move(done)) : done();
  }
  void cancel() override {}
  std::optional<network::Endpoint> remoteEndpoint() const override { return std::nullopt; }

 private:
  NetworkError error_;
  network::StateHandler handler_;
  std::shared_ptr<SerialQueue> queue_;
};

// A listener of the base network whose service goes to the registry: one
// connection holds the record while the listener runs.
class SharedListener final : public network::Listener {
 public:
  SharedListener(std::shared_ptr<network::Listener> inner, std::filesystem::path registry, std::string host,
                 std::uint16_t port)
      : inner_(std::move(inner)), registry_(std::move(registry)), host_(std::move(host)), port_(port) {}
  ~SharedListener() override { withdraw(); }

  // Before start the service is just remembered, and start publishes it. Afterwards each call
  // sends the whole record again, which replaces the earlier one in the registry.
  void setService(const network::ServiceName& service, const network::TxtRecord& txt) override {
    std::lock_guard lock(mutex_);
    service_ = service;
    txt_ = txt;
    if (started_) publish();
  }
  void setNewConnectionHandler(std::function<void(std::shared_ptr<network::Connection>)> handler) override {
    inner_->setNewConnectionHandler(std::move(handler));
  }
  void setStateHandler(network::StateHandler handler) override {
    // A copy is kept because failures to reach the registry are reported to the same handler as
    // the inner listener's states.
    handler_ = handler;
    inner_->setStateHandler(std::move(handler));
  }
  void start() override {
    main_ = &Runtime::current().main();
    inner_->start();
    std::lock_guard lock(mutex_);
    started_ = true;
    if (service_) publish();
  }
  // Closes the registry connection first, so the name is given up before the listener behind it
  // stops.
  void cancel() override {
    withdraw();
    inner_->cancel();
  }

 private:
  // Called with mutex_ held and service_ set. The socket is dialed once and then stays open, as
  // the registry drops the record when the connection ends.
  void publish() {
    if (fd_ < 0) {
      auto dialed = dial(registry_);
      if (!dialed) return fail(dialed.error());
      fd_ = *dialed;
    }
    const Json record{
        {"op", "publish"}, {"name", service_->name}, {"type", service_->type}, {"domain", service_->domain},
        {"host", host_},   {"port", port_},          {"txt", txtJson(txt_)}};
    // EPIPE is used when the failed send left errno at zero, so the reported error is never zero.
    if (!sendLine(fd_, record)) fail(NetworkError::posix(errno ? errno : EPIPE));
  }
  void fail(NetworkError error) {
    // Posted rather than called, because publish runs under mutex_ and a handler that called
    // setService directly would deadlock.
    if (handler_ && main_) main_->post([handler = handler_, error] { handler(State::failed, error); });
  }
  // Closing the descriptor is the whole withdrawal: the registry sees the connection end and
  // removes the record. Setting fd_ to -1 makes a second call harmless, as when the destructor
  // follows cancel.
  void withdraw() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    started_ = false;
  }

  std::shared_ptr<network::Listener> inner_;
  std::filesystem::path registry_;
  std::string host_;
  std::uint16_t port_;
  network::StateHandler handler_;
  MainActor* main_ = nullptr;
  std::mutex mutex_;
  std::optional<network::ServiceName> service_;
  network::TxtRecord txt_;
  bool started_ = false;
  int fd_ = -1;
};

// Keeps one connection open to the registry. A thread reads the lists that arrive on it and posts
// them to the main actor, where the results handler runs.
class SharedBrowser final : public network::Browser {
 public:
  SharedBrowser(std::filesystem::path registry, std::string type, std::string domain)
      : registry_(std::move(registry)), type_(std::move(type)), domain_(std::move(domain)) {}
  ~SharedBrowser() override { stop(); }

  void setResultsHandler(std::function<void(std::vector<network::BrowseResult>)> handler) override {
    results_ = std::move(handler);
  }
  void setStateHandler(network::StateHandler handler) override { state_ = std::move(handler); }

  void start() override {
    main_ = &Runtime::current().main();
    auto dialed = dial(registry_);
    if (!dialed) return report(State::failed, dialed.error());
    fd_ = *dialed;
    if (!sendLine(fd_, Json{{"op", "browse"}, {"type", type_}, {"domain", domain_}}))
      return report(State::failed, NetworkError::posix(EPIPE));
    report(State::ready, std::nullopt);
    // The thread works on copies taken here, so a results handler set after start is not used.
    reader_ = std::thread([this, fd = fd_, main = main_, results = results_] {
      std::string buffer;
      while (auto line = readLine(fd, buffer, -1)) {
        const auto message = Json::parse(*line, nullptr, false);
        // Lines that are not JSON objects or carry no results are skipped without ending the loop.
        if (!message.is_object() || !message.contains("results") || !results) continue;
        std::vector<network::BrowseResult> found;
        for (const auto& entry : message["results"])
          found.push_back(
              {network::ServiceName{entry.value("name", ""), entry.value("type", ""), entry.value("domain", "")},
               txtOf(entry.value("txt", Json::object()))});
        main->post([results, found = std::move(found)] { results(found); });
      }
    });
  }
  void cancel() override {
    if (stop()) report(State::cancelled, std::nullopt);
  }

 private:
  // The order matters: shutdown wakes the reader from its blocking read, join waits for it, and
  // only then is the descriptor closed, so its number cannot be reused while the reader still has
  // it. False means there was nothing to stop, which keeps cancel from reporting twice.
  bool stop() {
    if (fd_ < 0) return false;
    ::shutdown(fd_, SHUT_RDWR);
    // There is no thread to join if start failed while sending its request. Must not be reached on
    // the reader thread, which cannot join itself.
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
    fd_ = -1;
    return true;
  }
  void report(State state, std::optional<NetworkError> error) {
    if (state_ && main_) main_->post([handler = state_, state, error] { handler(state, error); });
  }

  std::filesystem::path registry_;
  std::string type_, domain_;
  std::function<void(std::vector<network::BrowseResult>)> results_;
  network::StateHandler state_;
  MainActor* main_ = nullptr;
  int fd_ = -1;
  std::thread reader_;
};

}  // namespace

// --- the registry

struct SimBonjourRegistry::Serving {
  struct Client {
    // Received bytes that do not yet make up a full line.
    std::string buffer;
    std::optional<Json> record;                                   // a publisher's service
    std::optional<std::pair<std::string, std::string>> browsing;  // type and domain
  };

  UnixSocketServer socket;
  // Keyed by descriptor. An entry is made on accept and erased when the connection is closed.
  std::map<int, Client> clients;

  // Builds the full list for one type and domain. Host and port are left out, so a browser has to
  // resolve a name to connect to it.
  Json resultsFor(const std::pair<std::string, std::string>& kind) const {
    Json list = Json::array();
    for (const auto& [fd, client] : clients)
      if (client.record && (*client.record)["type"] == kind.first && (*client.record)["domain"] == kind.second)
        list.push_back({{"name", (*client.record)["name"]},
                        {"type", kind.first},
                        {"domain", kind.second},
                        {"txt", (*client.record)["txt"]}});
    return Json{{"results", list}};
  }
  void tellBrowsers() {
    for (auto& [fd, client] : clients)
      if (client.browsing) sendLine(fd, resultsFor(*client.browsing));
  }
  // False when the client's connection is to be closed.
  bool handle(int fd, const std::string& line) {
    const auto message = Json::parse(line, nullptr, false);
    // A line that is not a JSON object is ignored, and the connection stays open.
    if (!message.is_object()) return true;
    const auto op = message.value("op", "");
    auto& client = clients[fd];
    if (op == "publish") {
      // The whole message is kept as the record. A second publish on the same connection replaces
      // it, so a connection holds one service at most.
      client.record = message;
      tellBrowsers();
    } else if (op == "browse") {
      client.browsing = std::pair{message.value("type", ""), message.value("domain", "")};
      // Answers at once with what is known, so a new browser need not wait for the next change;
      // the list may be empty.
      sendLine(fd, resultsFor(*client.browsing));
    } else if (op == "resolve") {
      // The error is the answer unless a record matches by name, type and domain. If several do,
      // the one with the highest descriptor wins, since the loop runs on in key order.
      Json answer{{"error", noSuchName}};
      for (const auto& [other, entry] : clients)
        if (entry.record && (*entry.record)["name"] == message.value("name", "") &&
            (*entry.record)["type"] == message.value("type", "") &&
            (*entry.record)["domain"] == message.value("domain", ""))
          answer = Json{{"host", (*entry.record)["host"]}, {"port", (*entry.record)["port"]}};
      sendLine(fd, answer);
      // Resolving takes one question and one answer, so run() closes the connection afterwards.
      return false;
    }
    return true;
  }
  void run() {
    for (;;) {
      // Rebuilt each round because clients come and go. Slot 0 signals the stop, slot 1 a new
      // connection, and clients start at slot 2.
      std::vector<pollfd> watched{{socket.stopped(), POLLIN, 0}, {socket.listening(), POLLIN, 0}};
      for (const auto& [fd, client] : clients) watched.push_back({fd, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        // A signal merely interrupted the wait, so it starts again; other errors end the loop.
        if (errno == EINTR) continue;
        return;
      }
      if (watched[0].revents) return;
      if (watched[1].revents & POLLIN) {
        // Accepting comes before the closing below, so the new descriptor cannot have the same
        // number as one still listed in watched. The client itself is polled from the next round
        // on.
        const int fd = ::accept4(socket.listening(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) clients[fd];
      }
      bool changed = false;
      for (std::size_t i = 2; i < watched.size(); ++i) {
        if (!watched[i].revents) continue;
        const int fd = watched[i].fd;
        char chunk[4096];
        const auto n = ::recv(fd, chunk, sizeof(chunk), 0);
        // Zero means that the other side closed and a negative value is an error; both drop the
        // client.
        bool keep = n > 0;
        if (keep) {
          auto& buffer = clients[fd].buffer;
          buffer.append(chunk, static_cast<std::size_t>(n));
          // One read may bring several lines or part of one. After "ab\ncd", the line "ab" is
          // handled and "cd" stays in the buffer until its newline arrives. The loop stops early
          // once handle asks for the connection to be closed.
          for (auto end = buffer.find('\n'); keep && end != std::string::npos; end = buffer.find('\n')) {
            const auto line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            keep = handle(fd, line);
          }
          // Checked after the full lines are taken out, so the limit applies to an unfinished
          // line; a client that exceeds it is dropped.
          keep = keep && buffer.size() <= platform::maxLine;
        }
        if (!keep) {
          // Looked at before the entry is erased. The loss of a client that never published
          // changes no list.
          changed = changed || clients[fd].record.has_value();
          clients.erase(fd);
          ::close(fd);
        }
      }
      // Done once after the loop, so several publishers leaving in one round cause a single
      // update, and closed descriptors are no longer in the map.
      if (changed) tellBrowsers();
    }
  }
};

SimBonjourRegistry::SimBonjourRegistry(std::filesystem::path path)
    : path_(std::move(path)), serving_(std::make_unique<Serving>()) {
  // If binding fails the loop is not started and bound() is what callers can check. The plain
  // pointer relies on the destructor stopping the socket before serving_ goes.
  if (serving_->socket.bind(path_)) serving_->socket.start([serving = serving_.get()] { serving->run(); });
}

SimBonjourRegistry::~SimBonjourRegistry() {
  // The stop comes first because run() uses the same client map.
  serving_->socket.stop();
  for (const auto& [fd, client] : serving_->clients) ::close(fd);
}

bool SimBonjourRegistry::bound() const {
  return serving_->socket.bound();
}

// --- the network

SimBonjourNetwork::SimBonjourNetwork(network::Network& base, std::filesystem::path registry,
                                     std::optional<std::string> advertised)
    : base_(base), registry_(std::move(registry)), advertised_(std::move(advertised)) {}

// Picks what other machines should dial: the configured address if there is one, else the first
// interface address with a dot in it, which leaves out plain IPv6, that is not loopback. The
// loopback fallback works on the same machine only.
std::string SimBonjourNetwork::advertisedAddress() {
  if (advertised_) return *advertised_;
  for (const auto& entry : base_.interfaceAddresses())
    if (entry.address.find('.') != std::string::npos && !entry.address.starts_with("127.")) return entry.address;
  return "127.0.0.1";
}

std::expected<std::shared_ptr<network::Listener>, NetworkError> SimBonjourNetwork::listen(std::uint16_t port) {
  auto inner = base_.listen(port);
  if (!inner) return std::unexpected(inner.error());
  // The address is worked out now and stays fixed for this listener, even if the interfaces change
  // later.
  return std::make_shared<SharedListener>(std::move(*inner), registry_, advertisedAddress(), port);
}

// Endpoints that already hold a host and port go straight to the base network. A service name is
// resolved first, on the calling thread, which blocks until the registry answers or readLine gives
// up.
std::shared_ptr<network::Connection> SimBonjourNetwork::connect(const network::Endpoint& endpoint) {
  const auto* service = std::get_if<network::ServiceName>(&endpoint);
  if (!service) return base_.connect(endpoint);
  auto dialed = dial(registry_);
  if (!dialed) return std::make_shared<FailedConnection>(dialed.error());
  const int fd = *dialed;
  std::optional<std::string> line;
  std::string buffer;
  if (sendLine(fd,
               Json{{"op", "resolve"}, {"name", service->name}, {"type", service->type}, {"domain", service->domain}}))
    line = readLine(fd, buffer, 5000);
  ::close(fd);
  const auto answer = line ? Json::parse(*line, nullptr, false) : Json();
  // An error answer, a broken one and none at all lack these fields alike and give the same
  // failure.
  if (!answer.is_object() || !answer.contains("host") || !answer.contains("port"))
    return std::make_shared<FailedConnection>(NetworkError::dns(noSuchName));
  return base_.connect(network::HostPort{answer["host"].get<std::string>(), answer["port"].get<std::uint16_t>()});
}

std::shared_ptr<network::Browser> SimBonjourNetwork::browse(const std::string& type, const std::string& domain) {
  return std::make_shared<SharedBrowser>(registry_, type, domain);
}

}  // namespace platform::sim
