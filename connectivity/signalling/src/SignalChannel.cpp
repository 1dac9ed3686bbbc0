/*
 * Carries framed JSON messages over one connection, for both the accepting and the dialing side. A
 * read takes the length header, then the body, marks the channel as heard and decodes; a send
 * encodes, frames and waits for the connection's completion. Connection callbacks are turned into
 * coroutine results that resume on the main actor. The state that timers and connection events
 * need sits in a separate shared block, so they can outlive the channel without holding it.
 * start() must come before traffic, and close() ends the connection and returns the budget place.
 */
#include "connectivity/signalling/SignalChannel.hpp"

#include <arpa/inet.h>

#include <coroutine>

#include "BrimlockEngine/Interface.hpp"
#include "brimlock/systemlog.hpp"
#include "connectivity/signalling/NetworkPaths.hpp"
#include "session/DeviceIdentity.hpp"

namespace brimlock::connectivity {

namespace network = platform::network;

// The channel owns this block, while timers and the state handler hold it weakly. Two locks keep
// the heard flag and the ticket independent of each other.
struct SignalChannel::Shared {
  std::shared_ptr<network::Connection> connection;
  mutable std::mutex heardLock;
  bool heard = false;
  std::mutex holdLock;
  std::optional<AdmissionBudget::Ticket> ticket;

  void release() {
    // Declared before the lock guard, so it is destroyed after the lock is released and the
    // ticket's own cleanup does not run under it. A second call finds nothing to move and has no
    // effect.
    std::optional<AdmissionBudget::Ticket> dropped;
    std::lock_guard lock(holdLock);
    dropped = std::move(ticket);
    ticket.reset();
  }
};

namespace {

// Waits for one connection completion and resumes on the main actor.
template <class T>
struct CompletionAwaiter {
  std::function<void(std::function<void(T)>)> begin;
  platform::MainActor& main;
  // Empty until the completion fills it. It is shared with the callback, so the write does not
  // depend on where the awaiter lives.
  std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();

  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    begin([result = result, &main = main, handle](T value) {
      // The value is stored before the resumption is posted, which is why await_resume() can take
      // it without checking.
      result->emplace(std::move(value));
      main.post([handle] { handle.resume(); });
    });
  }
  T await_resume() { return std::move(**result); }
};

template <class T>
SignalChannel::Result<T> decoded(const Bytes& body) {
  auto value = protocol::json::decode<T>(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!value) return std::unexpected(value.error());
  return std::move(*value);
}

std::shared_ptr<SignalChannel> dial(network::Network& network, network::Endpoint endpoint) {
  return std::make_shared<SignalChannel>(network.connect(endpoint));
}

}  // namespace

SignalChannel::SignalChannel(std::shared_ptr<network::Connection> connection, platform::Runtime& runtime)
    : connection_(std::move(connection)),
      queue_(std::make_shared<platform::SerialQueue>("app.brimlock.signal")),
      runtime_(runtime),
      shared_(std::make_shared<Shared>()) {
  shared_->connection = connection_;
  // A connection that ends gives its budget place back.
  connection_->setStateHandler([weak = std::weak_ptr<Shared>(shared_)](network::State state, auto) {
    if (state != network::State::failed && state != network::State::cancelled) return;
    if (auto shared = weak.lock()) shared->release();
  });
}

SignalChannel::~SignalChannel() = default;

std::shared_ptr<SignalChannel> SignalChannel::toHost(std::span<const std::uint8_t> hostKey, network::Network& network) {
  return toService(session::DeviceIdentity::service(hostKey), network);
}

std::shared_ptr<SignalChannel> SignalChannel::toService(const std::string& name, network::Network& network) {
  return dial(network, network::ServiceName{name, std::string(type), std::string(domain)});
}

std::expected<std::shared_ptr<SignalChannel>, LinkError> SignalChannel::toAddress(const std::string& address,
                                                                                  network::Network& network) {
  // Checked before dialing, so no connection is created for an address outside the overlay.
  if (!BrimlockEngine::tailAddress(address)) return std::unexpected(LinkError::noRoute);
  return dial(network, network::HostPort{address, NetworkPaths::port});
}

std::expected<std::shared_ptr<SignalChannel>, LinkError> SignalChannel::toLocalHost(const std::string& host,
                                                                                    std::uint16_t port,
                                                                                    network::Network& network) {
  if (host.empty() || port == 0) return std::unexpected(LinkError::invalid);
  return dial(network, network::HostPort{host, port});
}

bool SignalChannel::start(std::optional<platform::Duration> firstMessageWithin) {
  if (started_) {
    log::warn(log::signalling, "signal channel: a second start was refused");
    return false;
  }
  started_ = true;
  connection_->start(queue_);
  auto& clock = runtime_.clock();
  // Both limits count from this one moment, not from when the connection becomes ready, so a slow
  // connect uses up the same time.
  const auto now = clock.now();
  std::weak_ptr<Shared> weak = shared_;
  // Traffic does not extend the cap. The weak pointer lets a channel be destroyed earlier, after
  // which the timer does nothing.
  clock.schedule(now + cap, [weak] {
    if (auto shared = weak.lock()) shared->connection->cancel();
  });
  if (firstMessageWithin)
    clock.schedule(now + *firstMessageWithin, [weak] {
      auto shared = weak.lock();
      if (!shared) return;
      bool heard;
      {
        // The flag is copied out so that the cancel below runs without the lock held.
        std::lock_guard lock(shared->heardLock);
        heard = shared->heard;
      }
      // With a limit of 8 s, a peer that has sent the header and half of the body by then is still
      // closed, because the flag is set only after the whole body.
      if (!heard) {
        log::info(log::signalling, "signal channel: nothing heard in time, closing");
        shared->connection->cancel();
      }
    });
  return true;
}

void SignalChannel::close() {
  connection_->cancel();
  // The place is returned here directly, without waiting for the cancelled state to arrive; the
  // release that state triggers later finds no ticket.
  shared_->release();
}

bool SignalChannel::heard() const {
  std::lock_guard lock(shared_->heardLock);
  return shared_->heard;
}

void SignalChannel::hold(AdmissionBudget::Ticket ticket) {
  std::lock_guard lock(shared_->holdLock);
  // A ticket already held is replaced by the new one.
  shared_->ticket.emplace(std::move(ticket));
}

std::optional<std::string> SignalChannel::connectedAddress() const {
  auto endpoint = connection_->remoteEndpoint();
  if (!endpoint) return std::nullopt;
  auto* hostPort = std::get_if<network::HostPort>(&*endpoint);
  if (!hostPort) return std::nullopt;
  // inet_pton does not accept a zone, so "fe80::1%en0" is tested as "fe80::1". The returned text
  // keeps the zone, without which a link-local address cannot be reached.
  const std::string host = hostPort->host.substr(0, hostPort->host.find('%'));
  in6_addr v6;
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1) return hostPort->host;
  return std::nullopt;
}

QCoro::Task<SignalChannel::Result<Bytes>> SignalChannel::read(std::size_t count) {
  // The copy in the coroutine's frame keeps the connection alive while the read is pending.
  auto connection = connection_;
  co_return co_await CompletionAwaiter<Result<Bytes>>{
      [connection, count](std::function<void(Result<Bytes>)> done) {
        // Minimum and maximum are the same, so the completion waits for the full count instead of
        // delivering pieces.
        connection->receive(
            count, count,
            [done, count](std::optional<Bytes> content, bool, std::optional<network::NetworkError> error) {
              // An error wins over bytes delivered with it. Without an error, a short or missing
              // result means the peer ended the stream.
              if (error) return done(std::unexpected(*error));
              if (!content || content->size() != count) return done(std::unexpected(LinkError::closed));
              done(std::move(*content));
            });
      },
      runtime_.main()};
}

QCoro::Task<SignalChannel::Result<Bytes>> SignalChannel::readFrame() {
  auto header = co_await read(4);
  if (!header) co_return std::unexpected(header.error());
  // The length is checked before any of the body is read, so a refused header does not lead to a
  // long wait or a large read. The header bytes 0, 0, 1, 0 announce a body of 256 bytes.
  const auto length = BrimlockEngine::signalLength(*header);
  if (!length) co_return std::unexpected(LinkError::invalid);
  auto body = co_await read(*length);
  if (!body) co_return std::unexpected(body.error());
  {
    // Set for a complete body whatever it contains, as decoding comes later in the callers.
    std::lock_guard lock(shared_->heardLock);
    shared_->heard = true;
  }
  co_return body;
}

QCoro::Task<SignalChannel::Result<SignalChannel::Opening>> SignalChannel::receiveOpening() {
  auto body = co_await readFrame();
  if (!body) co_return std::unexpected(body.error());
  auto opening = decodeOpening(*body);
  // A body that fits no shape returns here with the ticket still held, so the peer goes on
  // counting against the budget until the channel closes.
  if (!opening) co_return std::unexpected(opening.error());
  // A peer that has said what it wants no longer counts against the
  // listener's budget of those that have not.
  shared_->release();
  co_return std::move(*opening);
}

QCoro::Task<SignalChannel::Result<session::PairingStep>> SignalChannel::receivePairing() {
  // Used after the opening, so it leaves the budget alone.
  auto body = co_await readFrame();
  if (!body) co_return std::unexpected(body.error());
  co_return decoded<session::PairingStep>(*body);
}

QCoro::Task<SignalChannel::Result<session::Envelope>> SignalChannel::receive() {
  auto body = co_await readFrame();
  if (!body) co_return std::unexpected(body.error());
  co_return decoded<session::Envelope>(*body);
}

QCoro::Task<SignalChannel::Result<void>> SignalChannel::sendBody(Bytes body) {
  // The engine refuses a body it cannot frame, and nothing is written in that case.
  auto frame = BrimlockEngine::signalPacket(body);
  if (!frame) co_return std::unexpected(LinkError::invalid);
  auto connection = connection_;
  auto sent = co_await CompletionAwaiter<std::optional<network::NetworkError>>{
      [connection, frame = std::move(*frame)](std::function<void(std::optional<network::NetworkError>)> done) {
        connection->send(frame, [done](std::optional<network::NetworkError> error) { done(error); });
      },
      runtime_.main()};
  if (sent) co_return std::unexpected(*sent);
  co_return Result<void>{};
}

namespace {
template <class T>
std::expected<Bytes, protocol::json::EncodeError> encoded(const T& value) {
  auto text = protocol::json::encode(value);
  if (!text) return std::unexpected(text.error());
  return Bytes(text->begin(), text->end());
}
}  // namespace

QCoro::Task<SignalChannel::Result<void>> SignalChannel::send(const session::Envelope& envelope) {
  auto body = encoded(envelope);
  // Failure has no encoding alternative of its own, so the error travels inside the identity's.
  if (!body) co_return std::unexpected(session::IdentityFailure(body.error()));
  co_return co_await sendBody(std::move(*body));
}

QCoro::Task<SignalChannel::Result<void>> SignalChannel::send(const session::PairingStep& step) {
  auto body = encoded(step);
  if (!body) co_return std::unexpected(session::IdentityFailure(body.error()));
  co_return co_await sendBody(std::move(*body));
}

QCoro::Task<SignalChannel::Result<void>> SignalChannel::checkPairedHost(Bytes hostKey, platform::CancelToken token,
                                                                        session::HostKeychain& keychain) {
  auto identity = session::DeviceIdentity::load(keychain);
  if (!identity) co_return std::unexpected(identity.error());
  // A fresh id for each call ties the reply to this question, so a reply to an earlier check does
  // not match. The question is made with false and the answer is validated with true, which keeps
  // the two directions apart.
  const auto id = protocol::Uuid::random();
  const Check ask{id, identity->publicKey(), identity->checkMessage(id, hostKey, false)};

  // A channel its caller started already runs on its own limits.
  (void)start(checkFirstMessage);
  // Subscribing comes before the isCancelled() test below, so a cancel between the two is not
  // lost. Cancelling the connection is what ends a send or read that is already waiting.
  const auto subscription = token.subscribe([connection = connection_] { connection->cancel(); });
  // The exchange is a nested coroutine so that each of its early returns still passes through the
  // unsubscribe and close below. Its captures by reference hold because this function waits for it
  // to finish.
  auto outcome = co_await [&]() -> QCoro::Task<Result<void>> {
    if (token.isCancelled()) co_return std::unexpected(network::NetworkError::posix(ECANCELED));
    auto body = encoded(ask);
    if (!body) co_return std::unexpected(session::IdentityFailure(body.error()));
    if (auto sent = co_await sendBody(std::move(*body)); !sent) co_return std::unexpected(sent.error());
    auto answer = co_await receive();
    if (!answer) co_return std::unexpected(answer.error());
    // A well-formed envelope is not enough: it has to validate against this id and the key that
    // was asked for.
    if (!identity->validatesCheck(*answer, ask.id, hostKey, true))
      co_return std::unexpected(session::IdentityFailure(session::IdentityError::rejected()));
    co_return Result<void>{};
  }();
  token.unsubscribe(subscription);
  close();
  co_return outcome;
}

std::string describe(const SignalChannel::Failure& failure) {
  // There is one overload for each alternative of Failure, so a new alternative needs one here as
  // well.
  struct {
    std::string operator()(LinkError e) const { return errorDescription(e); }
    std::string operator()(const network::NetworkError& e) const { return e.text; }
    std::string operator()(const protocol::json::DecodeError& e) const { return e.message(); }
    std::string operator()(const session::IdentityFailure& e) const { return session::describe(e); }
  } visitor;
  return std::visit(visitor, failure);
}

}  // namespace brimlock::connectivity
