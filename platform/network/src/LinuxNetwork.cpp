/*
 * Drives sockets and DNS-SD replies from one thread running an Asio context, with a strand per
 * connection, listener and browser so that their state needs almost no locking. Public calls post
 * to the object's strand, and results leave it again as work queued on the caller's serial queue
 * (connections) or the main actor (listeners and browsers). Connections hold back receives and
 * sends until they are ready, then run or fail them together. Listeners and browsers wrap each
 * DNS-SD operation in an object that waits on its socket and lets the library call back on the
 * strand. Service lookup for an outgoing connection is the exception: it blocks, so it gets a
 * thread of its own and posts its answer back.
 */
#include "platform/network/LinuxNetwork.hpp"

#include <dns_sd.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <atomic>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::network {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Member order matters: the thread starts running the context as soon as it is constructed, so the
// context and the work guard must exist first. The guard keeps run() from returning while no
// operation is pending.
struct LinuxNetwork::Io {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
  std::thread thread{[this] { context.run(); }};
  ~Io() {
    work.reset();
    // Stopping makes run() return without waiting for outstanding operations; the join then has to
    // finish before the context is destroyed.
    context.stop();
    thread.join();
  }
};

namespace {

// The text comes from the error's own category, because resolver errors carry values that strerror
// would describe wrongly. An aborted operation becomes ECANCELED, the same code that cancel()
// hands to held work.
NetworkError fromAsio(const boost::system::error_code& error) {
  if (error == asio::error::operation_aborted) return NetworkError::posix(ECANCELED);
  NetworkError e = NetworkError::posix(error.value());
  e.text = error.message();
  return e;
}

// A socket serving both families reports IPv4 peers as IPv4-mapped IPv6 addresses; these are
// turned back into plain IPv4 text so that one peer has one spelling.
std::optional<Endpoint> toEndpoint(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return HostPort{address.to_string(), endpoint.port()};
}

// Encodes the record as DNS-SD expects it: a length byte before each "key=value" item. The key
// "id" with value "7" gives the byte 4 followed by "id=7", five bytes in all.
std::vector<std::uint8_t> txtBytes(const TxtRecord& txt) {
  std::vector<std::uint8_t> out;
  for (const auto& [key, value] : txt) {
    const std::string item = key + "=" + value;
    // One byte cannot hold a length above 255, so a longer item is left out and the others are
    // still sent.
    if (item.size() > 255) continue;
    out.push_back(static_cast<std::uint8_t>(item.size()));
    out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}

TxtRecord txtRecord(const unsigned char* bytes, std::uint16_t length) {
  TxtRecord txt;
  const std::uint16_t count = TXTRecordGetCount(length, bytes);
  for (std::uint16_t i = 0; i < count; ++i) {
    // An item has at most 255 bytes, so this holds the longest key and its terminating zero.
    std::array<char, 256> key{};
    std::uint8_t valueLength = 0;
    const void* value = nullptr;
    if (TXTRecordGetItemAtIndex(length, bytes, i, key.size(), key.data(), &valueLength, &value) !=
        kDNSServiceErr_NoError)
      continue;
    // The value is not zero-terminated, hence the explicit length. A key without "=" has a null
    // value and is stored as an empty string, just like "key=".
    txt[key.data()] = value ? std::string(static_cast<const char*>(value), valueLength) : std::string();
  }
  return txt;
}

// Reads DNS-SD replies on `ref` until `done` holds or `seconds` have passed.
bool processUntil(DNSServiceRef ref, int seconds, const std::function<bool()>& done) {
  const int fd = DNSServiceRefSockFD(ref);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    // The remaining time is worked out afresh on each turn, so replies that do not satisfy `done`
    // cannot extend the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // Splits the rest into whole seconds and microseconds: 2500000 becomes 2 s and 500000 us.
    timeval limit{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    // Waiting here first keeps DNSServiceProcessResult, which blocks when nothing has arrived,
    // within the time limit. A timeout and a select error both end the wait with false.
    if (select(fd + 1, &set, nullptr, nullptr, &limit) <= 0) return false;
    if (DNSServiceProcessResult(ref) != kDNSServiceErr_NoError) return false;
  }
  return true;
}

// A DNS-SD operation whose replies are read on the I/O thread.
class DnsRef : public std::enable_shared_from_this<DnsRef> {
 public:
  // The descriptor gets a duplicate of the socket, because it closes what it owns while the DNS-SD
  // library goes on owning the original. The executor is the owner's strand, so the replies'
  // callbacks run there.
  DnsRef(asio::any_io_executor executor, DNSServiceRef ref)
      : ref_(ref), descriptor_(executor, dup(DNSServiceRefSockFD(ref))) {}
  ~DnsRef() {
    boost::system::error_code ignored;
    // Closing ends the pending wait before the reference it would read from is deallocated.
    // Deallocating also ends the operation itself, such as a registration or a browse.
    descriptor_.close(ignored);
    DNSServiceRefDeallocate(ref_);
  }
  DNSServiceRef get() const { return ref_; }
  // Waits for one readable event, processes it and arms itself again; an error stops the cycle.
  // The wait holds only a weak pointer, so dropping the last owner is enough to end the operation.
  void watch() {
    descriptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                           [weak = weak_from_this()](const boost::system::error_code& error) {
                             auto self = weak.lock();
                             if (!self || error) return;
                             // `self` keeps the reference allocated through this call even when
                             // the callback drops its owner, as LinuxListener::failWith does.
                             if (DNSServiceProcessResult(self->ref_) == kDNSServiceErr_NoError) self->watch();
                           });
  }

 private:
  DNSServiceRef ref_;
  asio::posix::stream_descriptor descriptor_;
};

// An outgoing or accepted TCP connection. Its flags, failure and held work are touched only on the
// strand, and each asynchronous step captures a shared pointer, so the object lives until its last
// operation has completed.
class LinuxConnection final : public Connection, public std::enable_shared_from_this<LinuxConnection> {
 public:
  LinuxConnection(asio::io_context& context, Endpoint endpoint)
      : strand_(asio::make_strand(context)), socket_(strand_), endpoint_(std::move(endpoint)) {}
  // The socket is already connected and bound to a strand made in LinuxListener::accept, which is
  // taken over here. The remote end is recorded at once, so it can be read before start(); it
  // stays empty if the peer is already gone.
  explicit LinuxConnection(tcp::socket socket)
      : strand_(socket.get_executor()), socket_(std::move(socket)), accepted_(true) {
    boost::system::error_code error;
    auto remote = socket_.remote_endpoint(error);
    if (!error) remote_ = toEndpoint(remote);
  }
  ~LinuxConnection() override {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }

  void start(std::shared_ptr<SerialQueue> queue) override {
    // One socket, one connect: a second start would dial again on it and
    // reset the connection the peer answers on.
    if (started_.exchange(true)) return;
    queue_ = queue;
    asio::post(strand_, [self = shared_from_this()] {
      if (self->cancelled_) return;
      // Accepted connections must leave here, because their endpoint_ is empty and the lines below
      // dereference it.
      if (self->accepted_) return self->becomeReady();
      if (auto* hostPort = std::get_if<HostPort>(&*self->endpoint_)) return self->dial(*hostPort);
      self->resolveService(std::get<ServiceName>(*self->endpoint_));
    });
  }

  // Reads exactly `minimum` bytes, or one if that is 0. Called before the connection is ready, it
  // is held and starts later.
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override {
    asio::post(strand_, [self = shared_from_this(), minimum, maximum, completion = std::move(completion)]() mutable {
      self->whenReady(
          [self, minimum, maximum, completion = std::move(completion)](std::optional<NetworkError> failed) mutable {
            if (failed) return self->onQueue([completion, failed] { completion(std::nullopt, false, failed); });
            // A read of zero bytes would complete at once with nothing; asking for one makes it
            // wait for data or the end of the stream. The shared buffer stays in place until the
            // read completes.
            auto buffer = std::make_shared<Bytes>(std::max<std::size_t>(minimum, 1));
            buffer->resize(std::max(minimum, std::size_t{1}));
            (void)maximum;  // every caller reads an exact length
            asio::async_read(
                self->socket_, asio::buffer(*buffer), asio::transfer_exactly(buffer->size()),
                asio::bind_executor(self->strand_, [self, buffer, completion = std::move(completion)](
                                                       const boost::system::error_code& error, std::size_t n) {
                  buffer->resize(n);
                  // The end of the stream is not an error here: if 8 bytes were asked for and the
                  // peer closed after 3, the completion gets those 3 with complete set. Closed
                  // before any byte, it gets no content with complete set. Other errors discard
                  // what was read.
                  if (error && error != asio::error::eof) {
                    auto e = fromAsio(error);
                    return self->onQueue([completion, e] { completion(std::nullopt, false, e); });
                  }
                  std::optional<Bytes> content;
                  if (n > 0) content = std::move(*buffer);
                  self->onQueue([completion, content, eof = bool(error)] { completion(content, eof, std::nullopt); });
                }));
          });
    });
  }

  void send(Bytes content, SendCompletion completion) override {
    asio::post(strand_, [self = shared_from_this(), content = std::move(content),
                         completion = std::move(completion)]() mutable {
      // The content moves into shared storage so that its address stays valid for the whole write;
      // async_write goes on until every byte is sent or an error occurs.
      self->whenReady([self, content = std::make_shared<Bytes>(std::move(content)),
                       completion = std::move(completion)](std::optional<NetworkError> failed) mutable {
        if (failed) return self->onQueue([completion, failed] { completion(failed); });
        asio::async_write(self->socket_, asio::buffer(*content),
                          asio::bind_executor(self->strand_, [self, content, completion = std::move(completion)](
                                                                 const boost::system::error_code& error, std::size_t) {
                            std::optional<NetworkError> e;
                            if (error) e = fromAsio(error);
                            self->onQueue([completion, e] { completion(e); });
                          }));
      });
    });
  }

  void cancel() override {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->cancelled_) return;
      // Set before the socket closes, so that connect handlers arriving later return without
      // reporting anything.
      self->cancelled_ = true;
      boost::system::error_code ignored;
      // Closing aborts reads and writes already under way, and they complete with ECANCELED
      // through their own handlers. Work still held has no operation to abort and is failed by the
      // next line.
      self->socket_.close(ignored);
      self->failPending(NetworkError::posix(ECANCELED));
      self->report(State::cancelled, std::nullopt);
    });
  }

  std::optional<Endpoint> remoteEndpoint() const override {
    // The one piece of state read off the strand, so it has its own lock.
    std::lock_guard lock(mutex_);
    return remote_;
  }

 private:
  using Pending = std::function<void(std::optional<NetworkError>)>;

  // The queue is held weakly: once its owner has let it go, or before start() has set it, the work
  // is dropped.
  void onQueue(std::function<void()> work) {
    if (auto queue = queue_.lock()) queue->async(std::move(work));
  }
  void report(State state, std::optional<NetworkError> error) {
    if (stateHandler_) onQueue([handler = stateHandler_, state, error] { handler(state, error); });
  }
  // Runs `work` now with the outcome if it is known, or holds it until becomeReady, fail or cancel
  // settles it. Cancellation is tested first, so a connection that failed and was then cancelled
  // answers ECANCELED.
  void whenReady(Pending work) {
    if (cancelled_) return work(NetworkError::posix(ECANCELED));
    if (failure_) return work(failure_);
    if (ready_) return work(std::nullopt);
    pending_.push_back(std::move(work));
  }
  void failPending(const NetworkError& error) {
    // The list is moved out before the loop, so work that calls whenReady again cannot change the
    // container being walked.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& work : pending) work(error);
  }
  void becomeReady() {
    // Set before the held work runs, and the ready state is queued first, so the state handler
    // hears of it before any completion of that work.
    ready_ = true;
    report(State::ready, std::nullopt);
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& work : pending) work(std::nullopt);
  }
  // Only the first failure counts, and none after a cancel. Completions of held work are queued
  // ahead of the failed state.
  void fail(NetworkError error) {
    if (cancelled_ || failure_) return;
    failure_ = error;
    failPending(error);
    report(State::failed, error);
  }

  void dial(const HostPort& target) { dialTo(target.host, target.port); }

  void dialTo(const std::string& host, std::uint16_t port) {
    // The resolver is captured by its own handler, which keeps it alive until the lookup ends.
    auto resolver = std::make_shared<tcp::resolver>(strand_);
    resolver->async_resolve(
        host, std::to_string(port), tcp::resolver::numeric_service,
        asio::bind_executor(strand_, [self = shared_from_this(), resolver](const boost::system::error_code& error,
                                                                           tcp::resolver::results_type results) {
          // Needed before connecting: async_connect opens the socket again for each address it
          // tries, which would revive one that cancel() has closed.
          if (self->cancelled_) return;
          if (error) return self->fail(fromAsio(error));
          // Tries the resolved addresses in turn until one connects; the error is reported only
          // when none does.
          asio::async_connect(self->socket_, results,
                              asio::bind_executor(self->strand_, [self](const boost::system::error_code& connectError,
                                                                        const tcp::endpoint& endpoint) {
                                if (self->cancelled_) return;
                                if (connectError) return self->fail(fromAsio(connectError));
                                {
                                  std::lock_guard lock(self->mutex_);
                                  // Stored before the ready state is queued, so a handler reacting
                                  // to it already finds the remote end.
                                  self->remote_ = toEndpoint(endpoint);
                                }
                                self->becomeReady();
                              }));
        }));
  }

  // Resolves the service to a host and port, then the host to an address,
  // off the I/O thread (the DNS-SD calls wait for the daemon).
  void resolveService(const ServiceName& service) {
    report(State::preparing, std::nullopt);
    // The captured pointer keeps the connection alive for this thread, which may take about ten
    // seconds: up to five for the service and five for its address. It touches no strand state and
    // hands over its findings by posting.
    std::thread([self = shared_from_this(), service] {
      struct Found {
        std::string host;
        std::uint16_t port = 0;
        std::uint32_t interface = 0;
        std::string address;
      } found;
      auto onResolve = [](DNSServiceRef, DNSServiceFlags, uint32_t interface, DNSServiceErrorType error, const char*,
                          const char* host, uint16_t port, uint16_t, const unsigned char*, void* context) {
        auto* f = static_cast<Found*>(context);
        if (error != kDNSServiceErr_NoError || !host) return;
        f->host = host;
        // DNS-SD delivers the port in network byte order.
        f->port = ntohs(port);
        f->interface = interface;
      };
      DNSServiceRef ref = nullptr;
      int status = DNSServiceResolve(&ref, 0, 0, service.name.c_str(), service.type.c_str(), service.domain.c_str(),
                                     onResolve, &found);
      if (status == kDNSServiceErr_NoError) {
        // The result is ignored because a filled host is the test of success. The callback writes
        // to `found` on this thread, inside this call.
        processUntil(ref, 5, [&] { return !found.host.empty(); });
        DNSServiceRefDeallocate(ref);
      }
      if (!found.host.empty()) {
        auto onRecord = [](DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char*, uint16_t,
                           uint16_t, uint16_t length, const void* data, uint32_t, void* context) {
          auto* f = static_cast<Found*>(context);
          // An IPv4 address record holds exactly four bytes, in the order in which they are
          // written out.
          if (error != kDNSServiceErr_NoError || length != 4) return;
          const auto* b = static_cast<const std::uint8_t*>(data);
          f->address = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                       std::to_string(b[3]);
        };
        ref = nullptr;
        // The query is limited to the interface on which the service was resolved, as a local host
        // name may mean something else on another.
        if (DNSServiceQueryRecord(&ref, 0, found.interface, found.host.c_str(), kDNSServiceType_A, kDNSServiceClass_IN,
                                  onRecord, &found) == kDNSServiceErr_NoError) {
          processUntil(ref, 5, [&] { return !found.address.empty(); });
          DNSServiceRefDeallocate(ref);
        }
      }
      asio::post(self->strand_, [self, found, status] {
        if (self->cancelled_) return;
        // A host left empty without an error code means that the wait ran out, which is reported
        // as "no such name".
        if (found.host.empty())
          return self->fail(NetworkError::dns(status != kDNSServiceErr_NoError ? status : kDNSServiceErr_NoSuchName));
        // Without an address record the host name itself goes to the system resolver, which may
        // still know it.
        self->dialTo(found.address.empty() ? found.host : found.address, found.port);
      });
    }).detach();
  }

  // Declared before the socket, which the outgoing constructor builds on it; the accepting
  // constructor reads the executor before the socket is moved.
  asio::any_io_executor strand_;
  tcp::socket socket_;
  std::optional<Endpoint> endpoint_;
  bool accepted_ = false;
  std::atomic<bool> started_ = false;
  // Weak, so a connection does not keep its caller's queue alive.
  std::weak_ptr<SerialQueue> queue_;
  StateHandler stateHandler_;
  // On the strand:
  bool ready_ = false;
  bool cancelled_ = false;
  std::optional<NetworkError> failure_;
  std::deque<Pending> pending_;
  mutable std::mutex mutex_;
  std::optional<Endpoint> remote_;
};

// Posts `work` to the main actor of the runtime current when the object started.
class MainPoster {
 protected:
  // Before start() has set main_ there is nowhere to post, and the work is dropped.
  void toMain(std::function<void()> work) {
    if (main_) main_->post(std::move(work));
  }
  MainActor* main_ = nullptr;
};

// Accepts connections and keeps one DNS-SD registration for them. After a failure or a cancel it
// neither accepts nor publishes, and whichever comes first decides the reported end, except that a
// failed listener can still be cancelled.
class LinuxListener final : public Listener, public std::enable_shared_from_this<LinuxListener>, MainPoster {
 public:
  LinuxListener(asio::io_context& context, tcp::acceptor acceptor, std::uint16_t port)
      : context_(context), strand_(acceptor.get_executor()), acceptor_(std::move(acceptor)), port_(port) {}

  void setService(const ServiceName& service, const TxtRecord& txt) override {
    asio::post(strand_, [self = shared_from_this(), service, txt] {
      // Before start() the service is only stored, and start() publishes it; afterwards each call
      // publishes at once.
      self->service_ = service;
      self->txt_ = txtBytes(txt);
      if (self->started_) self->publish();
    });
  }
  void setNewConnectionHandler(std::function<void(std::shared_ptr<Connection>)> handler) override {
    connectionHandler_ = std::move(handler);
  }
  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }

  void start() override {
    main_ = &Runtime::current().main();
    asio::post(strand_, [self = shared_from_this()] {
      self->started_ = true;
      self->accept();
      if (self->service_) self->publish();
      // publish() can fail right away and report the failed state, which ready must not follow. A
      // refusal that comes later from the daemon arrives after ready.
      if (!self->failed_) self->report(State::ready, std::nullopt);
    });
  }

  void cancel() override {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->cancelled_) return;
      self->cancelled_ = true;
      // Dropping the registration withdraws the service before the port closes, so it is not
      // advertised without a listener behind it.
      self->registration_.reset();
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
      self->report(State::cancelled, std::nullopt);
    });
  }

 private:
  void report(State state, std::optional<NetworkError> error) {
    if (stateHandler_) toMain([handler = stateHandler_, state, error] { handler(state, error); });
  }

  void accept() {
    // Every accepted socket gets a strand of its own, while this handler runs on the listener's
    // strand.
    acceptor_.async_accept(asio::make_strand(context_),
                           [self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
                             if (self->cancelled_ || self->failed_) return;
                             // Without a handler the socket is closed when it goes out of scope.
                             if (!error && self->connectionHandler_) {
                               auto connection = std::make_shared<LinuxConnection>(std::move(socket));
                               self->toMain([handler = self->connectionHandler_, connection] { handler(connection); });
                             }
                             if (error == asio::error::operation_aborted) return;
                             // One failed accept, for example of a peer that has already hung up,
                             // does not end the listener: the next accept is still started.
                             asio::post(self->strand_, [self] { self->accept(); });
                           });
  }

  void publish() {
    if (cancelled_ || failed_) return;
    if (registration_) {
      // The null record stands for the registration's own TXT record, so its data changes while
      // the service stays registered. If the update is refused, the old registration is dropped
      // and a new one made.
      const auto status = DNSServiceUpdateRecord(registration_->get(), nullptr, 0,
                                                 static_cast<std::uint16_t>(txt_.size()), txt_.data(), 0);
      if (status == kDNSServiceErr_NoError) return;
      registration_.reset();
    }
    auto onRegister = [](DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*, const char*,
                         const char*, void* context) {
      if (error == kDNSServiceErr_NoError) return;
      auto* self = static_cast<LinuxListener*>(context);
      self->failWith(NetworkError::dns(error));
    };
    DNSServiceRef ref = nullptr;
    const auto status =
        DNSServiceRegister(&ref, 0, 0, service_->name.c_str(), service_->type.c_str(), nullptr, nullptr, htons(port_),
                           static_cast<std::uint16_t>(txt_.size()), txt_.data(), onRegister, this);
    if (status != kDNSServiceErr_NoError) return failWith(NetworkError::dns(status));
    registration_ = std::make_shared<DnsRef>(strand_, ref);
    registration_->watch();
  }

  // Also closes the port: a listener whose service could not be registered takes no further
  // connections.
  void failWith(NetworkError error) {
    if (failed_ || cancelled_) return;
    failed_ = true;
    registration_.reset();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    report(State::failed, error);
  }

  asio::io_context& context_;
  asio::any_io_executor strand_;
  tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::function<void(std::shared_ptr<Connection>)> connectionHandler_;
  StateHandler stateHandler_;
  // On the strand:
  std::optional<ServiceName> service_;
  // The encoded record, kept so that start() can publish what was set earlier.
  Bytes txt_;
  bool started_ = false, cancelled_ = false, failed_ = false;
  std::shared_ptr<DnsRef> registration_;
};

// Keeps the set of services found and hands a copy of all of it to the main actor after each
// change. Browse and resolve replies both arrive on the strand, so found_ needs no lock.
class LinuxBrowser final : public Browser, public std::enable_shared_from_this<LinuxBrowser>, MainPoster {
 public:
  LinuxBrowser(asio::io_context& context, std::string type, std::string domain)
      : strand_(asio::make_strand(context)), type_(std::move(type)), domain_(std::move(domain)) {}

  void setResultsHandler(std::function<void(std::vector<BrowseResult>)> handler) override {
    resultsHandler_ = std::move(handler);
  }
  void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }

  void start() override {
    main_ = &Runtime::current().main();
    asio::post(strand_, [self = shared_from_this()] {
      DNSServiceRef ref = nullptr;
      const auto status =
          DNSServiceBrowse(&ref, 0, 0, self->type_.c_str(), self->domain_.c_str(), &onBrowse, self.get());
      if (status != kDNSServiceErr_NoError) return self->report(State::failed, NetworkError::dns(status));
      self->browse_ = std::make_shared<DnsRef>(self->strand_, ref);
      self->browse_->watch();
      self->report(State::ready, std::nullopt);
    });
  }

  void cancel() override {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->cancelled_) return;
      self->cancelled_ = true;
      self->browse_.reset();
      // Also ends every open resolve, since each entry owns its own. No empty set is handed over;
      // the cancelled state is the only notice.
      self->found_.clear();
      self->report(State::cancelled, std::nullopt);
    });
  }

 private:
  // One service on one interface. It points back to its browser because a DNS-SD callback receives
  // a single context pointer, and it keeps its resolve open so that a later reply can replace txt.
  struct Found {
    LinuxBrowser* owner = nullptr;
    std::string name;
    std::optional<TxtRecord> txt;
    std::shared_ptr<DnsRef> resolve;
  };

  static void onBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t interface, DNSServiceErrorType error,
                       const char* name, const char* type, const char* domain, void* context) {
    auto* self = static_cast<LinuxBrowser*>(context);
    if (error != kDNSServiceErr_NoError) return self->report(State::failed, NetworkError::dns(error));
    // The interface is part of the key: "Desk" on interfaces 2 and 3 makes two entries, and losing
    // it on one leaves the other in the set.
    const std::string key = std::string(name) + "\n" + std::to_string(interface);
    // A reply without the add flag is a removal; erasing the entry also ends its resolve.
    if (!(flags & kDNSServiceFlagsAdd)) {
      self->found_.erase(key);
      return self->publishResults();
    }
    // The address of this entry is passed to the resolve as context, which works because a
    // std::map never moves its elements. A repeated add reuses the entry and replaces its resolve.
    auto& entry = self->found_[key];
    entry.owner = self;
    entry.name = name;
    DNSServiceRef ref = nullptr;
    if (DNSServiceResolve(&ref, 0, interface, name, type, domain, &onResolve, &entry) == kDNSServiceErr_NoError) {
      entry.resolve = std::make_shared<DnsRef>(self->strand_, ref);
      entry.resolve->watch();
    }
    // The service is handed over at once without a TXT record, and again from onResolve when the
    // record is known.
    self->publishResults();
  }

  static void onResolve(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char*, const char*,
                        uint16_t, uint16_t length, const unsigned char* txt, void* context) {
    auto* entry = static_cast<Found*>(context);
    if (error != kDNSServiceErr_NoError) return;
    entry->txt = txtRecord(txt, length);
    entry->owner->publishResults();
  }

  // Endpoints carry the type and domain that were asked for, not those in the reply.
  void publishResults() {
    std::vector<BrowseResult> results;
    for (const auto& [key, entry] : found_) results.push_back({ServiceName{entry.name, type_, domain_}, entry.txt});
    if (resultsHandler_) toMain([handler = resultsHandler_, results] { handler(results); });
  }

  void report(State state, std::optional<NetworkError> error) {
    if (stateHandler_) toMain([handler = stateHandler_, state, error] { handler(state, error); });
  }

  asio::any_io_executor strand_;
  std::string type_, domain_;
  std::function<void(std::vector<BrowseResult>)> resultsHandler_;
  StateHandler stateHandler_;
  bool cancelled_ = false;
  std::shared_ptr<DnsRef> browse_;
  std::map<std::string, Found> found_;
};

}  // namespace

LinuxNetwork::LinuxNetwork() : io_(std::make_shared<Io>()) {}
LinuxNetwork::~LinuxNetwork() = default;

// Binds and listens before returning, so a port in use is reported to the caller directly. From
// then on peers can connect and wait in the system's backlog until start() accepts them.
std::expected<std::shared_ptr<Listener>, NetworkError> LinuxNetwork::listen(std::uint16_t port) {
  auto strand = asio::make_strand(io_->context);
  tcp::acceptor acceptor(strand);
  boost::system::error_code error;
  // Both families on one socket where IPv6 exists, IPv4 alone otherwise.
  acceptor.open(tcp::v6(), error);
  if (!error) {
    // Both options only help if set before the bind. Each call overwrites `error`, so the test
    // below sees the outcome of the bind.
    acceptor.set_option(asio::ip::v6_only(false), error);
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    acceptor.bind(tcp::endpoint(tcp::v6(), port), error);
  }
  // Reached when IPv6 cannot be opened and also when its bind fails; the error returned is then
  // that of the IPv4 attempt.
  if (error) {
    acceptor.close();
    acceptor.open(tcp::v4(), error);
    if (error) return std::unexpected(fromAsio(error));
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    acceptor.bind(tcp::endpoint(tcp::v4(), port), error);
  }
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(fromAsio(error));
  return std::make_shared<LinuxListener>(io_->context, std::move(acceptor), port);
}

std::shared_ptr<Connection> LinuxNetwork::connect(const Endpoint& endpoint) {
  return std::make_shared<LinuxConnection>(io_->context, endpoint);
}

std::shared_ptr<Browser> LinuxNetwork::browse(const std::string& type, const std::string& domain) {
  return std::make_shared<LinuxBrowser>(io_->context, type, domain);
}

std::vector<InterfaceAddress> LinuxNetwork::interfaceAddresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0 || !list) return out;
  for (auto* entry = list; entry; entry = entry->ifa_next) {
    // Interfaces without an address are listed with a null pointer.
    if (!entry->ifa_addr || !entry->ifa_name) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    std::array<char, 1025> host{};
    // The length must match the family, or getnameinfo refuses the address.
    const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    // Numeric output avoids a name lookup. An address that cannot be converted is skipped, and an
    // interface with several addresses appears once for each.
    if (getnameinfo(entry->ifa_addr, size, host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) != 0) continue;
    out.push_back({.interface = entry->ifa_name,
                   .address = std::string(host.data()),
                   .up = (entry->ifa_flags & IFF_UP) != 0,
                   .loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0});
  }
  freeifaddrs(list);
  return out;
}

}  // namespace platform::network
