/*
 * Simulates a network inside one process: listeners, connections and browsers meet in a shared
 * Registry instead of on real sockets. A connecting end looks up a port there, and the listener
 * found makes a second SimConnection and joins both ends to one Pipe, through which bytes then
 * pass directly. Completions and connection states run on the queue given to start, while listener
 * and browser handlers are posted to the main actor. The mutexes are not recursive, so a lock is
 * released before calling a method that takes it again.
 */
#include "platform/sim/SimNetwork.hpp"

#include <cerrno>
#include <deque>
#include <set>

namespace platform::sim {

using namespace platform::network;

namespace {
class SimListener;
class SimBrowser;
class SimConnection;
}  // namespace

// Held through shared_ptr by the network and by the objects it hands out, so a listener or
// connection can still use it after the SimNetwork is gone. Its mutex also guards the flags of
// listeners and browsers.
struct SimNetwork::Registry {
  std::mutex mutex;
  bool denied = false;
  std::string source = "127.0.0.1";
  std::uint16_t nextPort = 50000;
  std::vector<InterfaceAddress> interfaces;
  // Keyed by port and weak, so being listed does not keep a listener alive; an expired entry
  // counts as a free port in listen and as a refused connection in start.
  std::map<std::uint16_t, std::weak_ptr<SimListener>> listeners;
  struct Published {
    ServiceName service;
    std::optional<TxtRecord> txt;
    std::uint16_t port = 0;
  };
  std::map<std::string, Published> services;  // by name
  std::vector<std::weak_ptr<SimBrowser>> browsers;

  // Takes the mutex itself, so callers release it first, as setService, withdraw and publish do by
  // closing their lock's scope.
  void servicesChanged();
};

namespace {

// One direction's bytes and the receive waiting for them.
struct Stream {
  std::deque<std::uint8_t> bytes;
  bool ended = false;
  struct Wanted {
    std::size_t minimum, maximum;
    Connection::ReceiveCompletion completion;
  };
  // Receives are answered in the order they were made; one that still lacks bytes holds back those
  // behind it, even if they ask for less.
  std::deque<Wanted> waiting;
};

// The state two connected ends share.
struct Pipe {
  std::mutex mutex;
  // Each end reads one stream and writes the other. The connecting end reads toA and the accepted
  // end reads toB, as the flags passed in take() decide.
  Stream toA, toB;
};

class SimConnection final : public Connection, public std::enable_shared_from_this<SimConnection> {
 public:
  SimConnection(std::shared_ptr<SimNetwork::Registry> registry, std::optional<Endpoint> target)
      : registry_(std::move(registry)), target_(std::move(target)) {}

  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  void start(std::shared_ptr<SerialQueue> queue) override;
  // Makes no attempt to read here: the request joins the inbound stream's waiting list, and
  // deliver answers it at once or when bytes or the end arrive. Before the pipe exists the call is
  // stored whole and replayed.
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override {
    std::unique_lock lock(mutex_);
    if (cancelled_ || failure_) {
      auto error = cancelled_ ? NetworkError::posix(ECANCELED) : *failure_;
      // onQueue takes mutex_ itself, so holding it here would deadlock.
      lock.unlock();
      return onQueue([completion, error] { completion(std::nullopt, false, error); });
    }
    if (!pipe_) {
      // The stored call holds a shared_ptr to this connection, which therefore stays alive until
      // attach, refuse or cancel takes the list.
      early_.push_back(
          [self = shared_from_this(), minimum, maximum, completion] { self->receive(minimum, maximum, completion); });
      return;
    }
    auto pipe = pipe_;
    lock.unlock();
    {
      std::lock_guard pipeLock(pipe->mutex);
      inbound(*pipe).waiting.push_back({minimum, maximum, std::move(completion)});
    }
    // Bytes may already lie in the stream from before this call, and no later send need come to
    // wake the receive.
    deliver(pipe, inboundIsA_);
  }
  void send(Bytes content, SendCompletion completion) override {
    std::unique_lock lock(mutex_);
    if (cancelled_ || failure_) {
      auto error = cancelled_ ? NetworkError::posix(ECANCELED) : *failure_;
      lock.unlock();
      return onQueue([completion, error] { completion(error); });
    }
    if (!pipe_) {
      early_.push_back([self = shared_from_this(), content, completion] { self->send(content, completion); });
      return;
    }
    auto pipe = pipe_;
    auto peer = peer_.lock();
    lock.unlock();
    {
      std::lock_guard pipeLock(pipe->mutex);
      // What this end writes is the peer's inbound stream, hence the opposite choice from
      // inbound().
      auto& out = inboundIsA_ ? pipe->toB : pipe->toA;
      if (!out.ended) out.bytes.insert(out.bytes.end(), content.begin(), content.end());
    }
    // The peer owns the waiting receives and the queue they complete on, so it does the
    // delivering. With the peer gone the bytes just stay in the pipe.
    if (peer) peer->deliver(pipe, !inboundIsA_);
    // Success means the bytes were handed to the pipe, not that the peer has received them.
    onQueue([completion] { completion(std::nullopt); });
  }
  // Ends both directions. Receives waiting here complete with ECANCELED, while the peer may still
  // read what was sent before and then sees the end of the stream. A second call returns at once,
  // so the cancelled state is reported a single time.
  void cancel() override {
    std::unique_lock lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    auto pipe = pipe_;
    auto peer = peer_.lock();
    auto early = std::move(early_);
    lock.unlock();
    // With cancelled_ already set, the replayed receives and sends take their error branch and
    // complete with ECANCELED instead of being stored again.
    for (auto& work : early) work();
    if (pipe) {
      std::deque<Stream::Wanted> waiting;
      {
        std::lock_guard pipeLock(pipe->mutex);
        (inboundIsA_ ? pipe->toB : pipe->toA).ended = true;
        inbound(*pipe).ended = true;
        // The waiting receives leave the stream under the pipe's lock, so a deliver running at the
        // same time cannot complete them a second time.
        waiting = std::move(inbound(*pipe).waiting);
        inbound(*pipe).waiting.clear();
      }
      for (auto& wanted : waiting)
        onQueue([completion = wanted.completion] { completion(std::nullopt, false, NetworkError::posix(ECANCELED)); });
      // Wakes the peer's receives, which would otherwise go on waiting although nothing more can
      // arrive.
      if (peer) peer->deliver(pipe, !inboundIsA_);
    }
    report(State::cancelled, std::nullopt);
  }
  std::optional<Endpoint> remoteEndpoint() const override {
    std::lock_guard lock(mutex_);
    return remote_;
  }

  // Joins this end to a pipe.
  void attach(std::shared_ptr<Pipe> pipe, bool inboundIsA, std::weak_ptr<SimConnection> peer, Endpoint remote) {
    std::vector<std::function<void()>> early;
    {
      std::lock_guard lock(mutex_);
      pipe_ = std::move(pipe);
      inboundIsA_ = inboundIsA;
      peer_ = std::move(peer);
      remote_ = std::move(remote);
      early = std::move(early_);
      early_.clear();
    }
    for (auto& work : early) work();
  }
  void ready() { report(State::ready, std::nullopt); }
  // Records the failure first, so that replayed and later receives and sends complete with the
  // same error, then reports the failed state.
  void refuse(NetworkError error) {
    std::vector<std::function<void()>> early;
    {
      std::lock_guard lock(mutex_);
      failure_ = error;
      early = std::move(early_);
      early_.clear();
    }
    for (auto& work : early) work();
    report(State::failed, error);
  }

  // Hands bytes to the receives waiting on this end's inbound stream.
  void deliver(const std::shared_ptr<Pipe>& pipe, bool inboundIsA) {
    std::vector<std::function<void()>> done;
    {
      std::lock_guard pipeLock(pipe->mutex);
      auto& in = inboundIsA ? pipe->toA : pipe->toB;
      while (!in.waiting.empty()) {
        auto& wanted = in.waiting.front();
        // The second test makes a receive with a minimum of zero wait for at least one byte or the
        // end, rather than complete with empty content.
        if (in.bytes.size() >= wanted.minimum && !in.bytes.empty()) {
          const std::size_t n = std::min(in.bytes.size(), wanted.maximum);
          Bytes content(in.bytes.begin(), in.bytes.begin() + static_cast<std::ptrdiff_t>(n));
          in.bytes.erase(in.bytes.begin(), in.bytes.begin() + static_cast<std::ptrdiff_t>(n));
          done.push_back([c = wanted.completion, content] { c(content, false, std::nullopt); });
        } else if (in.ended) {
          // Fewer bytes than the minimum are left and no more will come. If 3 remain for a minimum
          // of 5, those 3 are given with the end flag set; if none remain, the content is nullopt.
          std::optional<Bytes> content;
          if (!in.bytes.empty()) content = Bytes(in.bytes.begin(), in.bytes.end());
          in.bytes.clear();
          done.push_back([c = wanted.completion, content] { c(content, true, std::nullopt); });
        } else {
          break;
        }
        in.waiting.pop_front();
      }
    }
    // Queued after the pipe's lock is released, since onQueue takes mutex_ and the completions may
    // call back into this connection.
    for (auto& work : done) onQueue(std::move(work));
  }

  std::shared_ptr<SimNetwork::Registry> registry_;
  std::optional<Endpoint> target_;

 private:
  Stream& inbound(Pipe& pipe) const { return inboundIsA_ ? pipe.toA : pipe.toB; }
  // Work is dropped when no queue is set yet or the queue is gone; the connection itself does not
  // keep its queue alive.
  void onQueue(std::function<void()> work) {
    std::shared_ptr<SerialQueue> queue;
    {
      std::lock_guard lock(mutex_);
      queue = queue_.lock();
    }
    if (queue) queue->async(std::move(work));
  }
  void report(State state, std::optional<NetworkError> error) {
    // The handler is read without the lock, so it needs to be set before start.
    if (stateHandler_) onQueue([handler = stateHandler_, state, error] { handler(state, error); });
  }

  mutable std::mutex mutex_;
  std::weak_ptr<SerialQueue> queue_;
  StateHandler stateHandler_;
  bool cancelled_ = false;
  std::optional<NetworkError> failure_;
  std::shared_ptr<Pipe> pipe_;
  bool inboundIsA_ = true;
  std::weak_ptr<SimConnection> peer_;
  std::optional<Endpoint> remote_;
  std::vector<std::function<void()>> early_;  // receives and sends made before the pipe existed

  friend class SimListener;
};

class SimListener final : public Listener, public std::enable_shared_from_this<SimListener> {
 public:
  SimListener(std::shared_ptr<SimNetwork::Registry> registry, std::uint16_t port)
      : registry_(std::move(registry)), port_(port) {}
  ~SimListener() override { withdraw(); }

  // Stores the record under its name, replacing one already there, and tells the browsers. Once
  // the listener is cancelled the call does nothing.
  void setService(const ServiceName& service, const TxtRecord& txt) override {
    {
      std::lock_guard lock(registry_->mutex);
      if (cancelled_) return;
      name_ = service.name;
      registry_->services[service.name] = {service, txt, port_};
    }
    registry_->servicesChanged();
  }
  void setNewConnectionHandler(std::function<void(std::shared_ptr<Connection>)> handler) override {
    connectionHandler_ = std::move(handler);
  }
  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  // Denial is read once, here: a denied listener reports waiting and take() turns clients away,
  // and a later setDenied(false) does not wake it.
  void start() override {
    main_ = &Runtime::current().main();
    bool denied;
    {
      std::lock_guard lock(registry_->mutex);
      denied = registry_->denied;
      ready_ = !denied;
    }
    if (denied)
      report(State::waiting, NetworkError::dns(policyDenied));
    else
      report(State::ready, std::nullopt);
  }
  void cancel() override {
    withdraw();
    report(State::cancelled, std::nullopt);
  }

  // Called by a connecting end: false when this listener takes nothing.
  bool take(const std::shared_ptr<SimConnection>& client, const std::string& source) {
    // The handler is copied under the lock and used after it, so no outside code runs while the
    // registry is locked.
    std::function<void(std::shared_ptr<Connection>)> handler;
    {
      std::lock_guard lock(registry_->mutex);
      if (cancelled_ || !ready_) return false;
      handler = connectionHandler_;
    }
    auto server = std::make_shared<SimConnection>(registry_, std::nullopt);
    auto pipe = std::make_shared<Pipe>();
    // Numbers the client's side from the registry's counter: the first connection gets 50000, the
    // next 50001.
    const std::uint16_t clientPort = [&] {
      std::lock_guard lock(registry_->mutex);
      return registry_->nextPort++;
    }();
    // Attaching the client may at once replay its early sends. Their bytes wait in toB until the
    // accepted end makes a receive.
    client->attach(pipe, true, server, HostPort{"127.0.0.1", port_});
    server->attach(pipe, false, client, HostPort{source, clientPort});
    client->ready();
    // The posted work owns the accepted end, as the client refers to it weakly; without a handler
    // it is released when this method returns.
    if (handler) main_->post([handler, server] { handler(server); });
    return true;
  }

 private:
  // Shared by cancel and the destructor; cancelled_ makes the second run do nothing. Browsers are
  // told only if a service record was really removed.
  void withdraw() {
    bool changed = false;
    {
      std::lock_guard lock(registry_->mutex);
      if (cancelled_) return;
      cancelled_ = true;
      if (auto found = registry_->listeners.find(port_); found != registry_->listeners.end())
        registry_->listeners.erase(found);
      if (!name_.empty()) changed = registry_->services.erase(name_) > 0;
    }
    if (changed) registry_->servicesChanged();
  }
  void report(State state, std::optional<NetworkError> error) {
    // main_ is set in start, so a listener cancelled before that reports nothing.
    if (stateHandler_ && main_) main_->post([handler = stateHandler_, state, error] { handler(state, error); });
  }

  std::shared_ptr<SimNetwork::Registry> registry_;
  std::uint16_t port_;
  MainActor* main_ = nullptr;
  std::function<void(std::shared_ptr<Connection>)> connectionHandler_;
  StateHandler stateHandler_;
  // Under the registry's mutex:
  bool cancelled_ = false;
  bool ready_ = false;
  std::string name_;
};

class SimBrowser final : public Browser, public std::enable_shared_from_this<SimBrowser> {
 public:
  SimBrowser(std::shared_ptr<SimNetwork::Registry> registry, std::string type)
      : registry_(std::move(registry)), type_(std::move(type)) {}

  void setResultsHandler(std::function<void(std::vector<BrowseResult>)> handler) override {
    resultsHandler_ = std::move(handler);
  }
  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
  void start() override {
    main_ = &Runtime::current().main();
    bool denied;
    {
      std::lock_guard lock(registry_->mutex);
      denied = registry_->denied;
      // A denied browser is never listed, so it gets no results even if the denial is lifted
      // afterwards.
      if (!denied) registry_->browsers.push_back(weak_from_this());
    }
    if (denied) {
      if (stateHandler_) main_->post([h = stateHandler_] { h(State::waiting, NetworkError::dns(policyDenied)); });
      return;
    }
    if (stateHandler_) main_->post([h = stateHandler_] { h(State::ready, std::nullopt); });
    changed();
  }
  void cancel() override {
    std::lock_guard lock(registry_->mutex);
    cancelled_ = true;
  }

  // With the registry's mutex not held.
  void changed() {
    std::vector<BrowseResult> results;
    {
      std::lock_guard lock(registry_->mutex);
      if (cancelled_) return;
      for (const auto& [name, entry] : registry_->services)
        if (entry.service.type == type_) results.push_back({entry.service, entry.txt});
    }
    if (resultsHandler_) main_->post([h = resultsHandler_, results] { h(results); });
  }

 private:
  std::shared_ptr<SimNetwork::Registry> registry_;
  std::string type_;
  MainActor* main_ = nullptr;
  std::function<void(std::vector<BrowseResult>)> resultsHandler_;
  StateHandler stateHandler_;
  bool cancelled_ = false;
};

// An accepted end has no target and reports ready straight away. A connecting end finds its
// listener under the registry's lock, then calls take() without it, because take() locks the same
// mutex.
void SimConnection::start(std::shared_ptr<SerialQueue> queue) {
  {
    std::lock_guard lock(mutex_);
    queue_ = queue;
  }
  if (!target_) return ready();  // an accepted end is connected already
  std::shared_ptr<SimListener> listener;
  std::string source;
  {
    std::lock_guard lock(registry_->mutex);
    source = registry_->source;
    std::optional<std::uint16_t> port;
    // A service is looked up by name alone, and its record gives the port; the type and domain
    // play no part here.
    if (auto* hostPort = std::get_if<HostPort>(&*target_)) {
      port = hostPort->port;
    } else if (auto found = registry_->services.find(std::get<ServiceName>(*target_).name);
               found != registry_->services.end()) {
      port = found->second.port;
    }
    if (port)
      if (auto found = registry_->listeners.find(*port); found != registry_->listeners.end())
        listener = found->second.lock();
  }
  // An unknown service, a port nobody listens on, an expired listener and one that is not ready
  // end alike, with ECONNREFUSED.
  if (!listener || !listener->take(shared_from_this(), source)) refuse(NetworkError::posix(ECONNREFUSED));
}

}  // namespace

// Collects strong references under the lock and calls the browsers after releasing it, because
// changed() locks the mutex too. Defined down here since it needs SimBrowser complete.
void SimNetwork::Registry::servicesChanged() {
  std::vector<std::shared_ptr<SimBrowser>> live;
  {
    std::lock_guard lock(mutex);
    for (auto& weak : browsers)
      if (auto browser = weak.lock()) live.push_back(browser);
  }
  for (auto& browser : live) browser->changed();
}

SimNetwork::SimNetwork() : registry_(std::make_shared<Registry>()) {}
SimNetwork::~SimNetwork() = default;

std::expected<std::shared_ptr<Listener>, NetworkError> SimNetwork::listen(std::uint16_t port) {
  std::lock_guard lock(registry_->mutex);
  // An expired entry does not block the port; it is overwritten below.
  if (auto found = registry_->listeners.find(port); found != registry_->listeners.end() && !found->second.expired())
    return std::unexpected(NetworkError::posix(EADDRINUSE));
  auto listener = std::make_shared<SimListener>(registry_, port);
  registry_->listeners[port] = listener;
  return listener;
}

std::shared_ptr<Connection> SimNetwork::connect(const Endpoint& endpoint) {
  return std::make_shared<SimConnection>(registry_, endpoint);
}

std::shared_ptr<Browser> SimNetwork::browse(const std::string& type, const std::string&) {
  return std::make_shared<SimBrowser>(registry_, type);
}

std::vector<InterfaceAddress> SimNetwork::interfaceAddresses() {
  std::lock_guard lock(registry_->mutex);
  return registry_->interfaces;
}

// Takes effect on listeners and browsers started afterwards; those already started keep the answer
// they read.
void SimNetwork::setDenied(bool denied) {
  std::lock_guard lock(registry_->mutex);
  registry_->denied = denied;
}

void SimNetwork::setSource(std::string address) {
  std::lock_guard lock(registry_->mutex);
  registry_->source = std::move(address);
}

void SimNetwork::setInterfaces(std::vector<InterfaceAddress> addresses) {
  std::lock_guard lock(registry_->mutex);
  registry_->interfaces = std::move(addresses);
}

// Returns nullopt both for an unknown name and for a service published without a TXT record.
std::optional<TxtRecord> SimNetwork::published(const std::string& name) const {
  std::lock_guard lock(registry_->mutex);
  auto found = registry_->services.find(name);
  if (found == registry_->services.end()) return std::nullopt;
  return found->second.txt;
}

// Adds a service without a listener behind it. Connecting to it by name still needs something
// listening on the given port, or it is refused.
void SimNetwork::publish(const ServiceName& service, std::optional<TxtRecord> txt, std::uint16_t port) {
  {
    std::lock_guard lock(registry_->mutex);
    registry_->services[service.name] = {service, std::move(txt), port};
  }
  registry_->servicesChanged();
}

}  // namespace platform::sim
