#pragma once
// Pairing by the rotating code: a 6-digit code derived from the open
// invitation's secret, rotating every 30 s, and the host's side of the
// handshake on one signal channel. Twenty commit/reveal rounds prove that the
// phone typed the code without sending it; the phone then sends the Mac's
// login password sealed under the key of that exchange, and `verify` checks
// it. One handshake runs at a time; the code stands still while one does.
// A phone that takes longer than `stepLimit` for its next step loses the
// handshake (its channel is closed), so a silent peer cannot hold it.
//
// Main actor only. Refusals go to the phone in their source text (the phone
// translates them). The password is wiped after the check and never logged.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "brimlock/bytes.hpp"
#include "connectivity/signalling/SignalChannel.hpp"
#include "platform/runtime/Runtime.hpp"
#include "protocol/SecretString.hpp"
#include "session/DeviceIdentity.hpp"
#include "session/PairingStep.hpp"

namespace brimlock::host {

class CodePairing {
 public:
  // The login-password check: true only for the right password.
  using Verify = std::function<QCoro::Task<bool>(protocol::SecretString password)>;

  struct Paired {
    Bytes phone;       // the phone's 32-byte signing key
    std::string name;  // its name, cut to 48 characters
    Bytes invitation;  // the secret derived by the exchange, for the phone's first offer
  };

  static constexpr platform::Duration rotation = std::chrono::seconds(30);
  static constexpr platform::Duration stepLimit = std::chrono::seconds(10);  // for each of the phone's steps
  static constexpr int maxFailures = 5;                                      // wrong codes before pairing closes
  static constexpr int maxWrongPasswords = 3;  // in a row, before pairing locks until restart
  static constexpr std::size_t maxName = 48;   // grapheme clusters

  explicit CodePairing(Verify verify, platform::Runtime& runtime = platform::Runtime::current());
  ~CodePairing();
  CodePairing(const CodePairing&) = delete;
  CodePairing& operator=(const CodePairing&) = delete;

  // Opens pairing with a secret (code index 0, failures forgotten), or closes
  // it with none. The lock after wrong passwords survives both.
  void start(std::optional<Bytes> secret);
  // Recomputes the code from the secret and index, then calls `changed`.
  void refresh();
  // One handshake, `first` being the step that opened the channel. None when
  // it did not complete.
  QCoro::Task<std::optional<Paired>> pair(std::shared_ptr<connectivity::SignalChannel> channel,
                                          session::PairingStep first, session::DeviceIdentity identity,
                                          std::string hostName);

  // The code now shown; none while pairing is closed.
  const std::optional<std::string>& code() const;
  // Called after every change of the code.
  void onChanged(std::function<void()> changed);
  // Called when pairing closes after too many wrong codes.
  void onWindowClosed(std::function<void()> windowClosed);

  bool busy() const;
  bool passwordLocked() const;
  int failures() const;
  int wrongPasswords() const;
  std::uint64_t index() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the ticker and running handshakes
};

}  // namespace brimlock::host
