/*
 * Moves a session's control messages from the WebRTC data channel to an engine pipe, and falls
 * back or ends the session when that fails. accept(), or propose() followed by connect(), sets up
 * one current attempt; startTasks() then runs its reader and its deadline, and ready, cutover and
 * recover markers on the data channel agree when each direction switches. The attempt's transmit
 * and receive flags decide where send() puts a message and what admit() lets in. lock_ guards the
 * attempt and failed_; send(), admit(), statusText() and sendMarker() expect the caller to hold
 * it.
 */
#include "connectivity/links/ControlCarrier.hpp"

#include <string_view>

#include "protocol/Json.hpp"
#include "protocol/XText.hpp"

namespace brimlock::connectivity {

namespace rtc = platform::webrtc;

namespace {

// The marker as it travels.
struct MarkerWire {
  protocol::Uuid session;
  std::string brimlockControlV1;
  static constexpr auto jsonFields() {
    namespace json = protocol::json;
    return std::tuple{json::field("session", &MarkerWire::session),
                      json::field("brimlockControlV1", &MarkerWire::brimlockControlV1)};
  }
};

std::string_view phaseText(ControlCarrier::Marker::Phase phase) {
  switch (phase) {
    case ControlCarrier::Marker::Phase::ready: return "ready";
    case ControlCarrier::Marker::Phase::cutover: return "cutover";
    case ControlCarrier::Marker::Phase::recover: return "recover";
  }
  return "";
}

}  // namespace

std::vector<std::uint8_t> ControlCarrier::Marker::encoded() const {
  const auto json = protocol::json::encode(MarkerWire{session, std::string(phaseText(phase))});
  return json ? std::vector<std::uint8_t>(json->begin(), json->end()) : std::vector<std::uint8_t>{};
}

// Accepts a marker whose phase text is exactly one of the three phaseText() gives. An oversized,
// malformed or unknown one yields none, and receiveMarker() then ignores it.
std::optional<ControlCarrier::Marker> ControlCarrier::Marker::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > markerLimit) return std::nullopt;
  auto wire =
      protocol::json::decode<MarkerWire>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!wire) return std::nullopt;
  for (auto phase : {Phase::ready, Phase::cutover, Phase::recover})
    if (wire->brimlockControlV1 == phaseText(phase)) return Marker{wire->session, phase};
  return std::nullopt;
}

std::shared_ptr<ControlCarrier::Pipe> ControlCarrier::enginePipe() {
  auto pipe = BrimlockEngine::createControlPipe();
  return pipe ? std::move(*pipe) : nullptr;
}

ControlCarrier::ControlCarrier(Environment environment) : environment_(std::move(environment)) {}

ControlCarrier::~ControlCarrier() {
  reset();
}

// Cancels before it closes, so a reader woken by the closing pipe finds its token cancelled and
// leaves without calling finish() again.
void ControlCarrier::end(Attempt& attempt) {
  attempt.reader.cancel();
  attempt.deadline.cancel();
  attempt.pipe->close();
}

void ControlCarrier::makeCurrent(protocol::Uuid session, std::shared_ptr<Pipe> pipe) {
  auto attempt = std::make_shared<Attempt>();
  attempt->id = session;
  attempt->pipe = std::move(pipe);
  std::shared_ptr<Attempt> replaced;
  {
    std::lock_guard hold(lock_);
    replaced = std::exchange(current_, std::move(attempt));
  }
  // A replaced attempt ends at once: waiting for its reader would keep a live pipe open.
  if (replaced) end(*replaced);
}

// The phone's proposal carries no port, as the port goes back in the answer, so one that has a
// port is refused, like the direct route. The current attempt is replaced after listen() has
// worked; a refused upgrade leaves it as it was.
std::optional<session::ControlUpgrade> ControlCarrier::accept(const session::ControlUpgrade& phone,
                                                              protocol::Uuid session, protocol::Route route) {
  if (route == protocol::Route::direct || phone.port) return std::nullopt;
  auto pipe = environment_.createPipe();
  if (!pipe) return std::nullopt;
  const auto port = pipe->listen(phone.certificate, static_cast<std::uint8_t>(route.code()));
  if (!port) return std::nullopt;
  auto certificate = pipe->certificate();
  makeCurrent(session, std::move(pipe));
  return session::ControlUpgrade{std::move(certificate), *port};
}

// Makes this side the one that connects: the upgrade has no port, and the pipe waits in the
// current attempt until connect() gets the other side's answer with one.
std::optional<session::ControlUpgrade> ControlCarrier::propose(protocol::Uuid session, protocol::Route route) {
  if (route == protocol::Route::direct) return std::nullopt;
  auto pipe = environment_.createPipe();
  if (!pipe) return std::nullopt;
  auto certificate = pipe->certificate();
  makeCurrent(session, std::move(pipe));
  return session::ControlUpgrade{std::move(certificate), std::nullopt};
}

bool ControlCarrier::connect(const std::optional<session::ControlUpgrade>& host,
                             const std::vector<std::string>& addresses, protocol::Route route) {
  std::shared_ptr<Attempt> attempt;
  {
    std::lock_guard hold(lock_);
    attempt = current_;
  }
  if (!attempt || !host || !host->port) return false;
  return attempt->pipe->connect(host->certificate, addresses, *host->port, static_cast<std::uint8_t>(route.code()));
}

void ControlCarrier::startTasks(std::shared_ptr<rtc::DataChannel> channel, MessageHandler onMessage,
                                std::function<void()> onEnd) {
  std::shared_ptr<Attempt> attempt;
  {
    std::lock_guard hold(lock_);
    attempt = current_;
    // A second start for the same attempt does nothing, since two readers would split the pipe's
    // packets between them.
    if (!attempt || attempt->reader) return;
  }
  auto& runtime = environment_.runtime;
  // The attempt owns both tasks, so they hold it weakly to avoid a cycle. The reader has its own
  // strong reference to the pipe, which must outlive a pending receive(). The deadline is stored
  // first because the reader cancels it.
  std::weak_ptr<Attempt> weak = attempt;
  attempt->deadline = platform::Task::start(
      [this, life = std::weak_ptr<int>(life_), weak, channel, onEnd](platform::CancelToken cancel) {
        return deadlineTask(this, life, weak, channel, onEnd, std::move(cancel));
      },
      runtime);
  attempt->reader = platform::Task::start(
      [this, life = std::weak_ptr<int>(life_), weak, pipe = attempt->pipe, channel, onMessage,
       onEnd](platform::CancelToken cancel) {
        return readLoop(this, life, weak, pipe, channel, onMessage, onEnd, std::move(cancel));
      },
      runtime);
}

QCoro::Task<void> ControlCarrier::deadlineTask(ControlCarrier* carrier, std::weak_ptr<int> life,
                                               std::weak_ptr<Attempt> weak, std::shared_ptr<rtc::DataChannel> channel,
                                               std::function<void()> onEnd, platform::CancelToken cancel) {
  // Taken before the first suspension: once `life` has expired the carrier is gone and the pointer
  // must not be used.
  auto& runtime = carrier->environment_.runtime;
  const bool slept = co_await runtime.sleep(deadline, cancel);
  if (!slept || cancel.isCancelled() || life.expired()) co_return;
  auto attempt = weak.lock();
  if (!attempt) co_return;
  bool inUse = false;
  {
    std::lock_guard hold(carrier->lock_);
    inUse = attempt->transmit && attempt->receive;
  }
  if (!inUse) carrier->finish(attempt, false, channel.get(), onEnd);
}

QCoro::Task<void> ControlCarrier::readLoop(ControlCarrier* carrier, std::weak_ptr<int> life,
                                           std::weak_ptr<Attempt> weak, std::shared_ptr<Pipe> pipe,
                                           std::shared_ptr<rtc::DataChannel> channel, MessageHandler onMessage,
                                           std::function<void()> onEnd, platform::CancelToken cancel) {
  auto& runtime = carrier->environment_.runtime;
  for (;;) {
    auto packet = co_await pipe->receive();
    // Back to the main actor before `life` and the attempt are examined. Both checks are repeated
    // after the later waits, as a reset or destruction can happen during them.
    co_await runtime.resumeOnMain();
    if (cancel.isCancelled() || life.expired()) co_return;
    auto attempt = weak.lock();
    if (!attempt) co_return;
    if (!packet) {
      carrier->finish(attempt, false, channel.get(), onEnd);
      co_return;
    }
    // An empty packet signals that the pipe is up. The loop waits for a data channel that is still
    // connecting, because sendMarker() refuses one that is not open; a channel that has closed
    // leaves the loop and fails there.
    if (packet->bytes.empty()) {
      // The pipe is up.
      while (channel->readyState() == rtc::ChannelState::connecting && !cancel.isCancelled())
        co_await runtime.sleep(openCheck, cancel);
      if (cancel.isCancelled() || life.expired()) co_return;
      bool failed = false;
      {
        std::lock_guard hold(carrier->lock_);
        if (carrier->current_ != attempt || !carrier->sendMarker(*attempt, Marker::Phase::ready, *channel)) {
          failed = true;
        } else {
          attempt->localReady = true;
          // The cutover marker and the flag change under one lock, so send() cannot slip a message
          // onto the data channel behind the marker. When the phone's ready has not come yet,
          // receiveMarker() does this step later.
          if (attempt->remoteReady && !attempt->transmit) {
            if (carrier->sendMarker(*attempt, Marker::Phase::cutover, *channel))
              attempt->transmit = true;
            else
              failed = true;
          }
        }
      }
      if (failed) {
        carrier->finish(attempt, false, channel.get(), onEnd);
        co_return;
      }
      // No further packet is taken from the pipe until the phone's cutover, so that pipe messages
      // do not overtake those it sent on the data channel before switching.
      for (;;) {
        {
          std::lock_guard hold(carrier->lock_);
          if (attempt->receive) break;
        }
        co_await runtime.sleep(cutoverCheck, cancel);
        if (cancel.isCancelled() || life.expired()) co_return;
      }
      attempt->deadline.cancel();
      continue;
    }
    std::optional<protocol::DesktopMessage> message;
    {
      std::lock_guard hold(carrier->lock_);
      if (carrier->current_ != attempt || !attempt->receive) continue;
    }
    auto decoded = protocol::DesktopMessage::decode(
        std::string_view(reinterpret_cast<const char*>(packet->bytes.data()), packet->bytes.size()));
    if (!decoded || decoded->session != attempt->id) continue;
    // Move and hover arrive as datagrams, everything else on the stream.
    if (packet->motion != decoded->action.isMove()) continue;
    if (onMessage) onMessage(*decoded, packet->motion);
  }
}

bool ControlCarrier::sendMarker(const Attempt& attempt, Marker::Phase phase, rtc::DataChannel& channel) {
  if (channel.readyState() != rtc::ChannelState::open) return false;
  return channel.sendData(rtc::DataBuffer{Marker{attempt.id, phase}.encoded(), true});
}

// Retires an attempt in one of three ways. Before it has begun it just goes, and the data channels
// carry on with failed_ unset. After that, failed_ blocks both directions, the phone is sent
// recover and onEnd runs. With `recovery` the phone asked for it, so no marker goes back.
void ControlCarrier::finish(const std::shared_ptr<Attempt>& attempt, bool recovery, rtc::DataChannel* channel,
                            const std::function<void()>& onEnd) {
  bool callEnd = false;
  {
    std::lock_guard hold(lock_);
    // An attempt already replaced or reset changes no state and reports no end, so a late deadline
    // and a reader cannot both call onEnd.
    if (current_ == attempt) {
      current_ = nullptr;
      if (recovery) {
        failed_ = true;
        callEnd = true;
      } else if (attempt->begun()) {
        failed_ = true;
        if (channel) sendMarker(*attempt, Marker::Phase::recover, *channel);
        callEnd = true;
      }
    }
  }
  end(*attempt);
  if (callEnd && onEnd) onEnd();
}

void ControlCarrier::receiveMarker(const std::vector<std::uint8_t>& bytes, rtc::DataChannel& channel,
                                   const std::function<void()>& onEnd) {
  const auto marker = Marker::decode(bytes);
  if (!marker) return;
  std::shared_ptr<Attempt> finishing;
  bool recovery = false;
  {
    std::lock_guard hold(lock_);
    if (!current_ || marker->session != current_->id) return;
    auto& attempt = *current_;
    switch (marker->phase) {
      case Marker::Phase::ready:
        attempt.remoteReady = true;
        if (attempt.localReady && !attempt.transmit) {
          // A cutover that cannot be sent ends the attempt, as it does in the
          // reader: once the phone's own cutover came, this side would stay
          // on the data channels, where the phone then takes only finish.
          if (sendMarker(attempt, Marker::Phase::cutover, channel))
            attempt.transmit = true;
          else
            finishing = current_;
        }
        break;
      case Marker::Phase::cutover:
        // The phone may cut over once both readies are in. Ready out, ready in, cutover in sets
        // receive; a cutover that comes before the phone's ready breaks the order and finishes the
        // attempt.
        if (attempt.localReady && attempt.remoteReady)
          attempt.receive = true;
        else
          finishing = current_;
        break;
      case Marker::Phase::recover:
        finishing = current_;
        recovery = true;
        break;
    }
  }
  if (finishing) finish(finishing, recovery, &channel, onEnd);
}

// Drops the attempt without a marker or onEnd, and clears failed_, so the data channels carry
// messages again after a failed upgrade.
void ControlCarrier::reset() {
  std::shared_ptr<Attempt> attempt;
  {
    std::lock_guard hold(lock_);
    attempt = std::exchange(current_, nullptr);
    failed_ = false;
  }
  if (attempt) end(*attempt);
}

bool ControlCarrier::send(const protocol::DesktopMessage& message, const std::vector<std::uint8_t>& bytes,
                          rtc::DataChannel& channel) {
  if (failed_) return false;
  // Finish stays on the data channel even after the cutover, matching admit(), which lets nothing
  // else in there once receive is set.
  const bool finishing = std::holds_alternative<protocol::DesktopAction::Finish>(message.action);
  if (current_ && current_->transmit && !finishing) {
    if (message.session != current_->id) return false;
    return current_->pipe->send(bytes, message.action.isMove());
  }
  if (channel.readyState() != rtc::ChannelState::open) return false;
  const auto lane = BrimlockEngine::motionLane(bytes, channel.bufferedAmount());
  if (!lane || *lane != message.action.isMove()) return false;
  return channel.sendData(rtc::DataBuffer{bytes, true});
}

bool ControlCarrier::admit(const protocol::DesktopMessage& message) const {
  if (failed_) return false;
  if (current_ && current_->receive) return std::holds_alternative<protocol::DesktopAction::Finish>(message.action);
  return true;
}

std::string ControlCarrier::statusText() const {
  if (failed_) return protocol::XText::text("控制通道恢复中");
  if (!current_) return "WebRTC DataChannel";
  if (!(current_->transmit && current_->receive)) return protocol::XText::text("WebRTC · 正在协商 QUIC");
  return std::string(engineLabel) + " QUIC";
}

}  // namespace brimlock::connectivity
