#pragma once
// One TCP connection that carries signalling between a phone and the Mac:
// the phone's opening (a signed offer, a pairing step or a paired-host
// check), the pairing exchange that may follow, and the signed answer. Each
// message is one JSON body behind a 4-byte big-endian length (1 to 524288),
// framed and unframed only by the engine's signal framing.
//
// The channel runs its connection on its own serial queue
// "app.brimlock.signal"; its timers run on the runtime's clock. start()
// arms a cap of 90 s whatever is exchanged and, when given, a first-message
// limit that closes the channel unless a whole frame body arrived by then.
// Reads and sends are called from main-actor tasks, one read at a time.
//
// Destroying a channel does nothing; its owner calls close().

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <QCoro/QCoroTask>

#include "brimlock/admission_budget.hpp"
#include "connectivity/links/LinkError.hpp"
#include "connectivity/signalling/Opening.hpp"
#include "platform/network/Network.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "protocol/Json.hpp"
#include "protocol/Uuid.hpp"
#include "session/Envelope.hpp"
#include "session/HostKeychain.hpp"
#include "session/IdentityError.hpp"
#include "session/PairingStep.hpp"

namespace brimlock::connectivity {

class SignalChannel {
 public:
  static constexpr std::string_view type = "_brimlock._tcp";
  static constexpr std::string_view domain = "local.";
  // The whole life of a channel, and what the host gives a phone for its first message.
  static constexpr platform::Duration cap = std::chrono::seconds(90);
  static constexpr platform::Duration hostFirstMessage = std::chrono::seconds(8);
  static constexpr platform::Duration checkFirstMessage = std::chrono::seconds(4);
  // Bodies this long or longer are never tried as a check.
  static constexpr std::size_t checkLimit = openingCheckLimit;

  // The opening's shapes (Opening.hpp).
  using Check = OpeningCheck;
  using Opening = connectivity::Opening;

  // What a read, send or check can fail with: the channel's own rule, the
  // network's error, a body that decodes as none of the expected shapes, or
  // the identity's failure (a check whose answer does not hold is `rejected`).
  using Failure =
      std::variant<LinkError, platform::network::NetworkError, protocol::json::DecodeError, session::IdentityFailure>;
  template <class T>
  using Result = std::expected<T, Failure>;

  // An accepted connection.
  explicit SignalChannel(std::shared_ptr<platform::network::Connection> connection,
                         platform::Runtime& runtime = platform::Runtime::current());
  ~SignalChannel();
  SignalChannel(const SignalChannel&) = delete;
  SignalChannel& operator=(const SignalChannel&) = delete;

  // Dialing side: the Mac's Bonjour service by its key or by name.
  static std::shared_ptr<SignalChannel> toHost(
      std::span<const std::uint8_t> hostKey,
      platform::network::Network& network = platform::network::Network::current());
  static std::shared_ptr<SignalChannel> toService(
      const std::string& name, platform::network::Network& network = platform::network::Network::current());
  // An overlay address on the signalling port; `noRoute` for any other address.
  static std::expected<std::shared_ptr<SignalChannel>, LinkError> toAddress(
      const std::string& address, platform::network::Network& network = platform::network::Network::current());
  // A host name or address and a port; `invalid` for an empty host or port 0.
  static std::expected<std::shared_ptr<SignalChannel>, LinkError> toLocalHost(
      const std::string& host, std::uint16_t port,
      platform::network::Network& network = platform::network::Network::current());

  // Starts the connection and arms the timers. Call on the main actor. A
  // channel starts once: a later call is refused (false) and changes nothing,
  // since starting its connection again would connect a second socket.
  bool start(std::optional<platform::Duration> firstMessageWithin);

  QCoro::Task<Result<Opening>> receiveOpening();
  QCoro::Task<Result<session::PairingStep>> receivePairing();
  // The host's answer (dialing side).
  QCoro::Task<Result<session::Envelope>> receive();
  QCoro::Task<Result<void>> send(const session::Envelope& envelope);
  QCoro::Task<Result<void>> send(const session::PairingStep& step);

  // Dialing side: asks the Mac with `hostKey` whether it still knows this
  // device; the answer must be its signed check reply. The channel is closed
  // when this returns, whatever the outcome.
  QCoro::Task<Result<void>> checkPairedHost(Bytes hostKey, platform::CancelToken token = {},
                                            session::HostKeychain& keychain = session::HostKeychain::shared());

  // Cancels the connection; safe to call again.
  void close();
  // The remote address of the current path, when it is a numeric address.
  std::optional<std::string> connectedAddress() const;
  // Whether a whole frame body has been read.
  bool heard() const;

  // Keeps a place of a listener's budget until a well-formed opening is
  // read or the channel closes.
  void hold(AdmissionBudget::Ticket ticket);

 private:
  struct Shared;

  QCoro::Task<Result<Bytes>> readFrame();
  QCoro::Task<Result<Bytes>> read(std::size_t count);
  QCoro::Task<Result<void>> sendBody(Bytes body);

  std::shared_ptr<platform::network::Connection> connection_;
  std::shared_ptr<platform::SerialQueue> queue_;
  platform::Runtime& runtime_;
  bool started_ = false;
  std::shared_ptr<Shared> shared_;  // heard and the held place, shared with the timers and the queue
};

// The user-facing text of a failure.
std::string describe(const SignalChannel::Failure& failure);

}  // namespace brimlock::connectivity
